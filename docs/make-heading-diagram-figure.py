#!/usr/bin/env python3
"""Draws docs/heading-diagram.svg, the README's picture of how trackcheck reads the alignment:
the heading of the walked sample's route against distance (flat on a straight, a sloping line
on an arc, a parabola on a transition), the heading as a centre line gives it, and the pieces
the segmentation cuts it into."""
import math, os, random

random.seed(3)
# The walked sample's route: 80 m straight, 30 m into R 120 right, 60 m of arc, 30 m out, 80 m straight.
pieces = [("straight", 80, 0, 0), ("transition", 30, 0, -1 / 120), ("arc", 60, -1 / 120, -1 / 120),
          ("transition", 30, -1 / 120, 0), ("straight", 80, 0, 0)]
W, H, left, top, bottom = 900, 340, 70, 30, 60
total = sum(p[1] for p in pieces)
heading, s, true, bounds = 0.0, 0.0, [], []
for name, length, k0, k1 in pieces:
    bounds.append((s, s + length, name))
    for i in range(int(length)):
        k = k0 + (k1 - k0) * (i + 0.5) / length
        true.append((s + i, heading))
        heading += k
    s += length
true.append((s, heading))
lowest = min(h for _, h in true)
# What a centre line of a walk gives: the heading with a wander of a few milliradians, correlated over metres.
wander, measured = 0.0, []
for x, h in true:
    wander = 0.8 * wander + random.gauss(0, 0.004)
    measured.append((x, h + wander))


def px(x, h):
    return left + x / total * (W - left - 20), top + (h / lowest) * (H - top - bottom)


out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="13">' % (W, H),
       '<rect width="100%" height="100%" fill="white"/>']
colours = {"straight": "#e8e8e8", "transition": "#fde0c5", "arc": "#c6dbef"}
for a, b, name in bounds:
    x0, _ = px(a, 0)
    x1, _ = px(b, 0)
    out.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s"/>' % (x0, top, x1 - x0, H - top - bottom, colours[name]))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % ((x0 + x1) / 2, H - bottom + 18, name))
out.append('<polyline fill="none" stroke="#999" stroke-width="1" points="%s"/>' % " ".join("%.1f,%.1f" % px(x, h) for x, h in measured))
out.append('<polyline fill="none" stroke="#000" stroke-width="2" points="%s"/>' % " ".join("%.1f,%.1f" % px(x, h) for x, h in true))
for i, label in enumerate(["0", "-0.25", "-0.5"]):
    h = -0.25 * i
    if h >= lowest:
        _, y = px(0, h)
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (left - 6, y + 4, label))
out.append('<text x="%d" y="%d">heading (radians) against distance along the route (0 to %d m): black the route, grey a centre line of the walk</text>' % (left, 18, total))
out.append('<text x="%d" y="%d">flat: straight; a sloping line: arc (slope 1/R); a parabola: transition; one piece each, fitted by least squares</text>' % (left, H - 12))
out.append("</svg>")
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "heading-diagram.svg")
open(path, "w").write("\n".join(out) + "\n")
