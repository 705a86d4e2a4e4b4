#!/bin/sh
# The Wine tick benchmark as the README reports it: pinned to one CPU (Wine and its
# wineserver alike), then unpinned, then once more with a private wineserver logging its
# requests, which are counted per record for each contender.
# Arguments: the Wine runner, module_tick_bench.exe, the rounds, the ticks to count.
set -eu
wine_run=$1
bench=$2
rounds=$3
ticks=$4
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/build/wineprefix}"
log=$(mktemp "${TMPDIR:-/tmp}/quillmoor-wineserver.XXXXXX")
trap 'rm -f "$log"' EXIT

"$wine_run" cmd /c exit >/dev/null 2>&1 || true  # the prefix exists before the server is stopped
"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true
taskset -c 0 "$wine_run" "$bench" "$rounds" pinned
"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true
"$wine_run" "$bench" "$rounds" unpinned

"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true
"$server" -f -d1 2> "$log" &
sleep 1
"$wine_run" "$bench" --count "$ticks" > /dev/null
"$server" -k 2>/dev/null || true
wait 2>/dev/null || true
# Requests are the lines "TTTT: name( ... )" of the bench's own thread TTTT; the replies
# read "name() = ...". Other processes of the prefix (such as explorer) are left out.
awk -v ticks="$ticks" '
    /count-begin-[a-z]*\.marker/ && /create_file\(/ {
        match($0, /count-begin-[a-z]*/); who = substr($0, RSTART + 12, RLENGTH - 12); thread = $1; n = -1; next
    }
    /count-end-[a-z]*\.marker/ && /create_file\(/ { if (who != "") per[who] = n / ticks; who = ""; next }
    who != "" && $1 == thread && /^[0-9a-f]+: [a-z_]+\(/ && !/\) = / { n++ }
    END {
        printf "| wineserver requests per record: with the lock %.2f, without it %.2f, bare calls %.2f | | | | |\n",
            per["locked"], per["unlocked"], per["bare"]
    }
' "$log"
