#!/bin/sh
# The message catalogue keeps up with the code: every text marked in the
# product's sources is in po/puxador.pot and translated in each po/*.po,
# none of them fuzzy or left untranslated, and no language keeps a text the
# code no longer has. scripts/po-update mends the first and the last; the
# translations are a person's work.
set -eu
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/po-update" --pot "$tmp/fresh.pot"
status=0
# The template in the repository is the code's.
if ! msgcmp --use-untranslated "$root/po/puxador.pot" "$tmp/fresh.pot" ||
   ! msgcmp --use-untranslated "$tmp/fresh.pot" "$root/po/puxador.pot"; then
    echo "po/puxador.pot is not the code's texts: run scripts/po-update" >&2
    status=1
fi
for po in "$root"/po/*.po; do
    # Untranslated and fuzzy entries count as missing.
    if ! msgcmp "$po" "$tmp/fresh.pot"; then
        echo "$po: a text of the code has no translation (or a fuzzy one)" >&2
        status=1
    fi
    if ! msgcmp --use-untranslated "$tmp/fresh.pot" "$po"; then
        echo "$po: holds a text the code no longer has: run scripts/po-update" >&2
        status=1
    fi
done
exit $status
