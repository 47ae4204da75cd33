#!/usr/bin/env bash
# The manual pages format without a single warning, and the simulator's page
# describes every option its --help lists (an option added or renamed in the
# program and not on its page shows here).
#   man_pages_test.sh <man dir> [runner...] <qrdsim binary>
# (runner: how a cross build's qrdsim is run here, qemu-user or a loader)
set -euo pipefail
man=$1
qrdsim=("${@:2}")
status=0

if ! command -v groff >/dev/null; then
    echo "groff is not installed (Debian: groff-base): the pages are not checked"
    exit 77
fi

for page in "$man"/*.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page: groff warns:"
        echo "$warnings"
        status=1
    fi
done

options=$("${qrdsim[@]}" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
for option in $options; do
    # On the page every hyphen of an option is written \-.
    if ! grep -qF -- "${option//-/\\-}" "$man/qrdsim.1"; then
        echo "$man/qrdsim.1 does not describe $option"
        status=1
    fi
done
exit $status
