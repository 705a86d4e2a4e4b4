#!/bin/sh
# A disk that fills while recording: the real module on a 64 KB tmpfs, the key held for
# 3000 ticks. The file must keep whole records only, one for each "Coordinate Added", however
# the last write was cut short. Skips (77) where a tmpfs cannot be mounted.
# Arguments: the Wine runner and the concurrent_writer program.
set -e
folder=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-full-disk.XXXXXX")
trap 'cd /; umount "$folder" 2>/dev/null || true; rm -rf "$folder"' EXIT
if ! mount -t tmpfs -o size=64k tmpfs "$folder" 2>/dev/null; then
    echo "cannot mount a small tmpfs here (not root, or not allowed)"
    exit 77
fi
cd "$folder"
seen=$(timeout 300 "$1" "$2" 1 3000)
added=$(printf '%s' "$seen" | tr -cd A | wc -c)
not_saved=$(printf '%s' "$seen" | tr -cd N | wc -c)
lines=$(grep -c '' trainsXYZ.dat)
whole=$(grep -c -E '^1\.000000 [0-9]+\.000000 0\.000000 0'"$(printf '\r')"'$' trainsXYZ.dat || true)
last=$(tail -c 2 trainsXYZ.dat | od -An -c | tr -d ' ')
echo "added $added, not saved $not_saved, lines $lines, whole records $whole, ends with $last"
[ "$not_saved" -gt 0 ] || { echo "the disk never filled"; exit 1; }
[ "$lines" -eq "$whole" ] || { echo "a line is not a whole record"; exit 1; }
[ "$whole" -eq "$added" ] || { echo "the records are not the ticks said Added"; exit 1; }
[ "$last" = '\r\n' ] || { echo "the file ends inside a line"; exit 1; }
echo "whole lines only"
