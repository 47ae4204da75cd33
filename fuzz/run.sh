#!/usr/bin/env bash
# Runs each fuzz target of a fuzz build for the given number of seconds,
# starting from the seed corpus kept beside this script (copied, so that the
# repository's corpus only changes by hand). Exits non-zero on a crash.
# Usage: fuzz/run.sh <fuzz-build-dir> <seconds-per-target>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <fuzz-build-dir> <seconds-per-target>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for pair in "fuzz_dbf_open:open" "fuzz_dbf_format_number:number" "fuzz_report_transfer:report"; do
    target=${pair%%:*}
    corpus=${pair##*:}
    binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
    if [ -z "$binary" ]; then
        echo "fuzz: $target not built in $build (configure with clang and -DPUXADOR_FUZZ=ON)" >&2
        exit 1
    fi
    mkdir -p "$work/$corpus"
    cp "$here/corpus/$corpus/"* "$work/$corpus/"
    echo "fuzz: $target for $seconds s"
    mkdir -p "$build/fuzz-artifacts"
    if ! (cd "$work" && "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$build/fuzz-artifacts/$target-" \
            -print_final_stats=1 "$work/$corpus" >"$work/$target.log" 2>&1); then
        tail -n 60 "$work/$target.log" >&2
        echo "fuzz: $target FAILED; the input that crashed it is in $build/fuzz-artifacts" >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
    fi
done
exit $status
