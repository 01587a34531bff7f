#!/usr/bin/env bash
# Checks the built user manual: the first page names the program and its version, the contents list
# the chapters with page numbers, the pictures of the screens are in it, and its Chinese text can be
# read back (so the fonts were embedded with their characters).
#   tools/checkmanual.sh build/help/help.pdf
set -uo pipefail
pdf="${1:?usage: checkmanual.sh help.pdf}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -s "$pdf" ] || { echo "FAIL: no manual at $pdf"; exit 1; }
first=$(pdftotext -enc UTF-8 -l 1 "$pdf" -) || fail "pdftotext cannot read the first page"
grep -q "岚桥出题与考试系统" <<<"$first" || fail "the first page does not name the program"
grep -q "V" <<<"$first" || fail "the first page does not give the version"
# (用, 户 and 手 share their glyphs with radicals: this reads back only when they are named rightly)
grep -q "用户手册" <<<"$first" || fail "the first page's \"用户手册\" does not read back as such"
pdfinfo "$pdf" | grep -q "^Title:.*岚桥出题与考试系统 V5.2" || fail "the document's title does not name the program and V5.2"

contents=$(pdftotext -enc UTF-8 -f 2 -l 2 "$pdf" -)
for chapter in "录" "安装与启动" "批量追加" "权限数字"; do
    grep -q "$chapter" <<<"$contents" || fail "the contents page lacks \"$chapter\""
done
grep -Eq "^[0-9]{1,3}$" <<<"$contents" || fail "the contents give no page numbers"

text=$(pdftotext -enc UTF-8 "$pdf" -)
for phrase in "examserver user grant" "混和追加(以答:分隔)" "答:" "0000000000"; do
    grep -qF "$phrase" <<<"$text" || fail "the manual lacks \"$phrase\""
done

pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "${pages:-0}" -ge 20 ] || fail "only ${pages:-0} pages"
# (a picture that could not be found would show as a small placeholder instead)
pictures=$(pdfimages -list "$pdf" | awk 'NR > 2 && $3 == "image" && $4 >= 250 && $5 >= 150 {print $11}' | sort -u | wc -l)
[ "$pictures" -ge 5 ] || fail "only $pictures pictures of the screens"

[ $failures -eq 0 ] && echo "manual $pdf: $pages pages, $pictures pictures"
exit $((failures > 0))
