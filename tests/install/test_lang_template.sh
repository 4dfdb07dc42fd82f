#!/bin/sh
# The language file template examples/config/kxlang.ini lists every text the
# libraries hand back, and nothing they do not:
#  - every literal text given to kxSetMessage or KXLangSupport::getText, and every
#    KX_TEXT_* and kText* constant, in the library sources has its "text=" entry;
#  - every entry of the template (except the "Error Code N" examples) is a literal
#    text of the library sources.
#
#   test_lang_template.sh SOURCE_DIR
set -u
source=$1
template="$source/examples/config/kxlang.ini"
[ -f "$template" ] || { echo "FAILED: no $template"; exit 1; }
cd "$source" || exit 1
dirs="api logic gateway logging driver common"

work=$(mktemp -d "${TMPDIR:-/tmp}/kxlang.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# Texts in the sources.
find $dirs -name '*.cpp' -o -name '*.h' | sort > "$work/files"
{
    xargs grep -ho 'kxSetMessage([^,]*, *"[^"]*"' < "$work/files" | sed 's/^[^"]*"//; s/"$//'
    xargs grep -ho 'getText("[^"]*")' < "$work/files" | sed 's/^getText("//; s/")$//'
    xargs grep -hoE '(KX_TEXT_[A-Z0-9_]+|kText[A-Za-z0-9]+) *= *"[^"]*"' < "$work/files" |
        sed 's/^[^"]*"//; s/"$//'
    # Constants whose text stands on the next line.
    xargs grep -hA1 -E '(KX_TEXT_[A-Z0-9_]+|kText[A-Za-z0-9]+) *=$' < "$work/files" |
        grep -o '^ *"[^"]*"' | sed 's/^ *"//; s/"$//'
} | grep -v '^Error Code $' | grep -v '^$' | LC_ALL=C sort -u > "$work/sources"

# Entries of the template's [Lang] section.
sed -n '/^\[Lang\]/,$p' "$template" | grep -v '^[;#[]' | grep '=' | sed 's/=.*$//' |
    LC_ALL=C sort -u > "$work/entries"

status=0
missing=$(LC_ALL=C comm -23 "$work/sources" "$work/entries")
if [ -n "$missing" ]; then
    echo "FAILED: texts of the libraries without an entry in $template:"
    printf '%s\n' "$missing" | sed 's/^/  /'
    status=1
fi
while IFS= read -r entry; do
    case "$entry" in "Error Code "*) continue ;; esac
    if ! xargs grep -qF "\"$entry\"" < "$work/files"; then
        echo "FAILED: template entry \"$entry\" is no text of the libraries"
        status=1
    fi
done < "$work/entries"
[ $status -eq 0 ] && echo "PASSED: $(wc -l < "$work/entries") entries, $(wc -l < "$work/sources") texts found in the sources"
exit $status
