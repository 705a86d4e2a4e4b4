#!/usr/bin/env python3
"""Draws docs/centre-line.svg, the README's picture of how trackcheck finds a centre line:
a walk that sways about an arc, its records averaged into cells by distance, the cells
smoothed, and the end continued past the last record."""
import math, os, random

random.seed(5)
R, length, tick = 60.0, 40.0, 1.3 / 60
W, H, scale = 900, 330, 20.0  # pixels; pixels per metre


def route(s):
    a = s / R
    return R * math.sin(a), R * (1 - math.cos(a)), a


def px(x, y):
    return 30 + x * scale, H - 40 - y * scale


records = []
s = 0.0
while s <= length:
    x, y, a = route(s)
    sway = 0.2 * math.sin(2 * math.pi * s / 9) + 0.1 * math.sin(2 * math.pi * s / 3.7 + 1)
    records.append((s, x - sway * math.sin(a) + random.gauss(0, 0.01), y + sway * math.cos(a) + random.gauss(0, 0.01)))
    s += tick
cells = {}
for s, x, y in records:
    cells.setdefault(int(s), []).append((x, y))
means = [(sum(p[0] for p in c) / len(c), sum(p[1] for p in c) / len(c)) for _, c in sorted(cells.items())]

out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" font-family="sans-serif" font-size="13">' % (W, H),
       '<rect width="100%" height="100%" fill="#ffffff"/>']
out.append('<path fill="none" stroke="#bbbbbb" stroke-width="1" d="M%s"/>' %
           " L".join("%.1f %.1f" % px(x, y) for _, x, y in records[::3]))
for x, y in means:
    out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="#4575b4"/>' % px(x, y))
out.append('<path fill="none" stroke="#d73027" stroke-width="2.5" d="M%s"/>' %
           " L".join("%.1f %.1f" % px(*route(s / 4)[:2]) for s in range(0, int(length * 4) + 1)))
ex, ey = px(*route(length)[:2])
out.append('<path fill="none" stroke="#d73027" stroke-width="1.5" stroke-dasharray="5 4" d="M%.1f %.1f L%s"/>' % (
    ex, ey, " L".join("%.1f %.1f" % px(*route(length + s)[:2]) for s in range(1, 4))))
notes = [("grey: the records, one a tick, swaying 0.3 m either way (drawn 20 px to the metre)", "#888888"),
         ("blue: the mean of the records in each cell of one metre along the way", "#4575b4"),
         ("red: the cells after three moving averages 7 m wide: the centre line", "#d73027"),
         ("dashed: past the end, the quadratic of the last 40 m, the residuals mirrored", "#d73027")]
for i, (text, colour) in enumerate(notes):
    out.append('<text x="30" y="%d" fill="%s">%s</text>' % (24 + 18 * i, colour, text))
out.append("</svg>")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "centre-line.svg"), "w") as f:
    f.write("\n".join(out) + "\n")
