#!/usr/bin/env bash
# The indicator menu in German: LANG=de_DE.UTF-8 brings the German texts.
here=$(dirname "$0")
tsv=$here/../../src/config/i18n/de.tsv
de() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$tsv"; }
EXPECTED_MENU=$(printf 'standard\tCPU\nstandard\tGPU\nstandard\t%s\nstandard\t%s\nstandard\t%s\nstandard\t%s\nstandard\t%s\nstandard\t%s\nseparator\t\nstandard\t%s\nseparator\t\nstandard\t%s' \
  "$(de settings.memory)" "$(de tab.netdisk)" "$(de tab.all.short)" "$(de tab.my.short)" "$(de tab.help)" "$(de tab.about)" "$(de tab.settings)" "$(de quit)")
export EXPECTED_MENU TRE_LANG=de_DE.UTF-8
exec bash "$here/indicator_test.sh"
