#!/bin/sh
# Draws docs/walked-route.svg, the README's picture of the alignment: trackcheck's drawing
# of the walked sample, with its elements in the curvature panel and its arc labelled.
# usage: docs/make-walked-route-figure.sh TRACKCHECK
set -eu
docs=$(cd "$(dirname "$0")" && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 "$docs/../../shared/samples/make-samples.py" "$folder" > /dev/null
"$1" "$folder/walked-route.dat" --min-radius 150 --svg "$docs/walked-route.svg" > /dev/null
