#!/bin/sh
# A FIFO named trainsXYZ.dat must give "Coordinate Not Saved" on every tick, never a hang:
# from the start, and when it takes the place of a file already being recorded to (the
# shortcut past the size query is then in force). Each runs with a time limit, in a
# folder of its own that is removed afterwards. Prints what each game showed: NNN AANNN.
# Arguments: the Wine runner and the concurrent_writer program.
set -e
folder=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-fifo.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkfifo trainsXYZ.dat
from_start=$(timeout 60 "$1" "$2" 1 3)
rm trainsXYZ.dat
timeout 60 "$1" "$2" 1 5 2 > mid-run.txt &
game=$!
while [ ! -e swap-now ] && kill -0 "$game" 2>/dev/null; do sleep 0.05; done
rm -f trainsXYZ.dat
mkfifo trainsXYZ.dat
touch swapped
wait "$game" || true
echo "$from_start $(cat mid-run.txt)"
