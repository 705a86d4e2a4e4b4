#!/bin/sh
# make demo's steps: the scripted game sessions with the real module under Wine, then
# trackcheck on the walk as a player drops a file on it, its report, and its drawing as PNG,
# then the walk's two sessions joined into one fair track, with its drawing as PNG.
# usage: demo/run-demo.sh DEMO_FOLDER (from the top of the clone, once make dist linux is done)
# Each step is one function below and one word in `steps`: a new step is added the same way.
set -eu
top=$(pwd)
demo=$1
wine_run=$top/cmake/wine-run
session=$top/build/windows/bin/demo_session.exe
trackcheck=$top/build/linux/bin/trackcheck
steps="story walk check_walk join_walk"

heading() {
    printf '\n== %s ==\n\n' "$1"
}

# A game folder of its own for each session, with the player's settings file in it.
play() {  # play FOLDER STEP: demo_session.exe STEP in DEMO_FOLDER/FOLDER
    mkdir -p "$demo/$1"
    cp "$top/dist/Quillmoor.ini" "$demo/$1/"
    (cd "$demo/$1" && "$wine_run" "$session" "$2")
}

story() {
    heading "1. The guards, tick by tick"
    play story story
}

walk() {
    heading "2. A walk with the key held, as a player records a route"
    play walk walk
}

# As dropping the file on trackcheck.exe does: the report and the drawing beside the recording.
check_walk() {
    heading "3. trackcheck on the walk, as a player drops trainsXYZ.dat on it"
    (cd "$demo/walk" && "$trackcheck" trainsXYZ.dat)
    rsvg-convert "$demo/walk/trainsXYZ.svg" -o "$demo/walk/trainsXYZ.png"
    echo
    echo "The drawing: $top/$demo/walk/trainsXYZ.svg (open it in a browser),"
    echo "and the same as a picture: $top/$demo/walk/trainsXYZ.png"
}

# The walk's two sessions, either side of the released key, as one fair track a train can run on.
join_walk() {
    heading "4. The two sessions joined into one fair track (--join --fit)"
    (cd "$demo/walk" && "$trackcheck" trainsXYZ.dat --join --fit --out joined.dat --svg joined.svg \
        > joined-report.txt)
    # Of the whole report, each segment's fit and the join.
    awk '/^  segment [0-9]+: lines/ { segment = $2; sub(":", "", segment) }
         /^    fair track:/ { sub(/^    /, ""); print "  segment " segment ", " $0 }
         /^(joined into|  join [0-9]+:|[0-9]+ records ->)/' "$demo/walk/joined-report.txt"
    rsvg-convert "$demo/walk/joined.svg" -o "$demo/walk/joined.png"
    echo
    echo "The joined track: $top/$demo/walk/joined.dat, its drawing $top/$demo/walk/joined.svg"
    echo "and $top/$demo/walk/joined.png, its whole report $top/$demo/walk/joined-report.txt"
}

rm -rf "$demo"
mkdir -p "$demo"
# A fresh clone makes its Wine prefix at the first program run, once: not part of the demo's time.
if [ ! -f "${WINEPREFIX:-$top/build/wineprefix}/.quillmoor-made" ]; then
    echo "Setting up Wine in build/wineprefix (once per clone)..."
    "$wine_run" "$session" > /dev/null || true
fi
started=$(date +%s)
for step in $steps; do
    "$step"
done
echo "(the sessions and trackcheck took $(($(date +%s) - started)) s)"
