#!/bin/sh
# A FIFO named trainsXYZ.dat must give "Coordinate Not Saved" on every tick, never a hang:
# run with a time limit, three ticks, in a folder of its own that is removed afterwards.
# Arguments: the Wine runner and the concurrent_writer program.
set -e
folder=$(mktemp -d "${TMPDIR:-/tmp}/quillmoor-fifo.XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkfifo "$folder/trainsXYZ.dat"
cd "$folder"
timeout 60 "$1" "$2" 1 3
