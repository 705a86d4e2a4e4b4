#!/bin/sh
# trackcheck.exe as players run it under Wine: a file dropped on it, names in any script,
# its own drawing and report known again by name and fingerprint, a read-only drawing of its own, the help and version,
# scratch files, --split, a long output name, the Documents folder when the file's own folder is read-only, two outputs
# that Windows stores as one file, and an output another program holds open.
# Arguments: the Wine runner and trackcheck.exe. Leaves nothing behind.
set -u
wine_run=$1
trackcheck=$2
folder=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-trackcheck.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"
failures=0
check() {  # check WHAT COMMAND...: the command must succeed
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
printf '1.000000 2.000000 3.000000 0\r\n4.000000 5.000000 6.000000 0\r\n1.000000 2.\r\n' > "Strecke_Süd.dat"
printf '1.000000 2.000000 3.000000 0\r\n4.000000 5.000000 6.000000 0\r\n' > "Путь.dat"

"$wine_run" "$trackcheck" "Strecke_Süd.dat" < /dev/null > dropped.txt 2>&1
check "a dropped file exits 1 for its cut-off line" test $? -eq 1
check "it says where the drawing went" grep -q "drawing written to Strecke_Süd.svg" dropped.txt
check "the drawing is beside the file" test -s "Strecke_Süd.svg"
check "the report is beside the file" grep -q "Strecke_Süd.dat:3: a record cut off after 2 fields" "Strecke_Süd-report.txt"
check "the drawing is valid UTF-8 XML with the name in it" sh -c \
    "xmllint --noout Strecke_Süd.svg && grep -q 'Strecke_Süd.dat' Strecke_Süd.svg"

# A drawing of its own that is read-only (which root on Linux never sees): the next drop writes
# the pair as "(2)" and leaves the read-only one as it was.
chmod a-w "Strecke_Süd.svg"
cp "Strecke_Süd.svg" read-only-before.svg
"$wine_run" "$trackcheck" "Strecke_Süd.dat" < /dev/null > again.txt 2>&1
check "a read-only drawing of its own: the pair goes to (2)" sh -c \
    "test -s 'Strecke_Süd (2).svg' && test -s 'Strecke_Süd (2)-report.txt'"
check "and it says so" grep -q "so these are Strecke_Süd (2)" again.txt
check "the read-only drawing is as it was" cmp -s "Strecke_Süd.svg" read-only-before.svg
chmod u+w "Strecke_Süd.svg"

"$wine_run" "$trackcheck" "Путь.dat" --out "Путь-clean.dat" --json "Путь.json" < /dev/null > cyrillic.txt 2>&1
check "a Cyrillic name reads and writes" sh -c "test $? -eq 0 && cmp Путь.dat Путь-clean.dat"
check "the JSON is valid UTF-8 with the name, and its segments from the scratch file" python3 -c \
    "import json; s = json.load(open('Путь.json', encoding='utf-8')); assert s['file'] == 'Путь.dat' and len(s['segments']) == 2 and len(s['gaps']) == 1"

# A name with "--" or & and ': the drawing opens in any XML reader, and three drops give one
# pair; a report the player edited is theirs, so the next drop writes "STEM (2)".
for stem in "route--final" "Bahn & Gleis's"; do
    cp "Путь.dat" "$stem.dat"
    for _ in 1 2 3; do "$wine_run" "$trackcheck" "$stem.dat" < /dev/null > own.txt 2>&1; done
    check "$stem: the drawing is well-formed XML" xmllint --noout "$stem.svg"
    check "$stem: three drops replace trackcheck's own pair" test -s "$stem-report.txt" -a ! -e "$stem (2).svg"
done
printf 'my notes\r\n' >> "Bahn & Gleis's-report.txt"
"$wine_run" "$trackcheck" "Bahn & Gleis's.dat" < /dev/null > edited.txt 2>&1
check "an edited report is the player's: the new pair is STEM (2)" test -s "Bahn & Gleis's (2)-report.txt"
check "and the notes are kept" grep -q "my notes" "Bahn & Gleis's-report.txt"

temp=$("$wine_run" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
unix_temp=$("$wine_run" winepath -u "$temp" 2>/dev/null | tr -d '\r')
scratch_before=$(ls "$unix_temp" 2>/dev/null | grep -c '^trackcheck-.*\.tmp$')
"$wine_run" "$trackcheck" "Путь.dat" --json again.json < /dev/null > again.txt 2>&1
check "the JSON's scratch files are made anew each run" python3 -c \
    "import json; assert len(json.load(open('again.json', encoding='utf-8'))['segments']) == 2"
check "and none is left in the temporary folder" test "$(ls "$unix_temp" 2>/dev/null | grep -c '^trackcheck-.*\.tmp$')" -le "$scratch_before"

"$wine_run" "$trackcheck" "Путь.dat" --out split.dat --split --json split.json < /dev/null > split.txt 2>&1
check "--split renames its files into place as one" sh -c "test $? -eq 0 && test -s split-1.dat && test -s split-2.dat"

long=$(printf 'c%.0s' $(seq 250)).csv
"$wine_run" "$trackcheck" "Путь.dat" --csv "$long" < /dev/null > long.txt 2>&1
check "an output name of 254 characters" sh -c "test $? -eq 0 && test -s $long"

for flag in --help -h /?; do
    "$wine_run" "$trackcheck" "$flag" < /dev/null > help.txt 2> help-errors.txt
    check "$flag exits 0" test $? -eq 0
    check "$flag prints the usage to standard output" grep -q "usage: trackcheck FILE" help.txt
done
"$wine_run" "$trackcheck" --version < /dev/null > version.txt 2>&1
check "--version" grep -q "^trackcheck $3" version.txt

# /proc takes no new files: the drawing and report go to Documents, and it says so.
"$wine_run" "$trackcheck" /proc/sys/kernel/osrelease < /dev/null > readonly.txt 2>&1
check "a read-only folder sends them to Documents" grep -q "is not writable, so the drawing and report went to" readonly.txt
documents=$(tr -d '\r' < readonly.txt | sed -n 's/.*went to \(.*\)\.$/\1/p')
unix_documents=$("$wine_run" winepath -u "$documents" 2>/dev/null | tr -d '\r')
check "the drawing is in Documents" test -s "$unix_documents/osrelease.svg"
rm -f "$unix_documents/osrelease.svg" "$unix_documents/osrelease-report.txt"

# Names Windows stores as one file: case, trailing dots and spaces, a short (8.3) name.
printf 'x\r\n' > longname-export.csv
short=$("$wine_run" winepath -s "$folder/longname-export.csv" 2>/dev/null | tr -d '\r')
for pair in "OUT.csv out.csv" "a.csv a.csv." "b.csv b.csv ." "longname-export.csv ${short##*/}"; do
    first=${pair%% *}
    second=${pair#* }
    "$wine_run" "$trackcheck" "Путь.dat" --csv "$first" --json "$second" < /dev/null > clash.txt 2>&1
    check "--csv $first and --json '$second' are one file: exit 2" test $? -eq 2
    check "and it says so" grep -q "both name" clash.txt
done
check "the short-named file is untouched" test "$(cat longname-export.csv)" = "$(printf 'x\r\n')"

# A file another program holds open: exit 2, and no earlier output replaced.
holdfile=$(dirname "$trackcheck")/holdfile.exe
printf 'old\n' > first.dat
mkfifo hold-control
"$wine_run" "$holdfile" held.csv exclusive < hold-control > hold-ready.txt 2>&1 &
holder=$!
exec 4> hold-control
for _ in $(seq 200); do grep -q ready hold-ready.txt 2>/dev/null && break; sleep 0.05; done
"$wine_run" "$trackcheck" "Путь.dat" --out first.dat --csv held.csv < /dev/null > held.txt 2>&1
check "an output held by another program: exit 2" test $? -eq 2
check "and it says which" grep -q "cannot write held.csv" held.txt
check "the earlier output is as it was" test "$(cat first.dat)" = old
exec 4>&-
wait "$holder"
check "no temporary file is left" test -z "$(ls -a | grep '\.part$')"

[ "$failures" -eq 0 ] && echo "all passed"
