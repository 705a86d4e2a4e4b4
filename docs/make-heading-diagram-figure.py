#!/usr/bin/env python3
"""Draws docs/heading-diagram.svg, the README's picture of how trackcheck finds the alignment:
the walked sample's heading against distance (from its records, and from its fair track),
with the elements found on it: flat on a straight, a sloping line on an arc, a parabola on a
transition. usage: docs/make-heading-diagram-figure.py TRACKCHECK"""
import csv, json, math, os, subprocess, sys, tempfile

docs = os.path.dirname(os.path.abspath(__file__))
W, H, left, bottom, top = 900, 340, 60, 40, 20
with tempfile.TemporaryDirectory() as folder:
    subprocess.run([sys.executable, os.path.join(docs, "..", "..", "shared", "samples", "make-samples.py"), folder],
                   check=True, stdout=subprocess.DEVNULL)
    walk = os.path.join(folder, "walked-route.dat")
    subprocess.run([sys.argv[1], walk, "--fit", "--csv", os.path.join(folder, "fit.csv"), "--json",
                    os.path.join(folder, "fit.json")], check=True, stdout=subprocess.DEVNULL)
    records = [tuple(map(float, line.split()[:2])) for line in open(walk)]
    fair = [(float(r["x"]), float(r["y"])) for r in csv.DictReader(open(os.path.join(folder, "fit.csv")))]
    elements = json.load(open(os.path.join(folder, "fit.json")))["segments"][0]["alignment"]


def headings(points, every):
    """Distance along and heading (unwrapped, degrees) of the chords every `every` metres."""
    out, s, last, previous = [], 0.0, points[0], None
    for p in points[1:]:
        d = math.dist(p, last)
        if d < every:
            continue
        h = math.degrees(math.atan2(p[1] - last[1], p[0] - last[0]))
        if previous is not None:
            h = previous + (h - previous + 180) % 360 - 180
        s += d
        out.append((s - d / 2, h))
        last, previous = p, h
    return out


raw, smooth = headings(records, 1.0), headings(fair, 1.0)
length = smooth[-1][0]
low = min(h for _, h in raw + smooth) - 2
high = max(h for _, h in raw + smooth) + 2


def px(s, h):
    return left + s / length * (W - left - 20), H - bottom - (h - low) / (high - low) * (H - bottom - top)


svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}" font-family="sans-serif" font-size="13">',
       f'<rect width="{W}" height="{H}" fill="white"/>']
colours = {"straight": "#eeeeee", "transition": "#fde0c5", "arc": "#cde3f5"}
for e in elements:
    x0, _ = px(e["fromDistance"], low)
    x1, _ = px(e["toDistance"], low)
    svg.append(f'<rect x="{x0:.1f}" y="{top}" width="{x1 - x0:.1f}" height="{H - bottom - top}" fill="{colours[e["type"]]}"/>')
    label = e["type"] + (f' R {e["radius"]:.0f}' if e["type"] == "arc" else "")
    svg.append(f'<text x="{(x0 + x1) / 2:.1f}" y="{top + 16}" text-anchor="middle">{label}</text>')
svg.append('<g fill="#999999">' + "".join(f'<circle cx="{px(s, h)[0]:.1f}" cy="{px(s, h)[1]:.1f}" r="1.2"/>' for s, h in raw) + "</g>")
svg.append('<polyline fill="none" stroke="#c0392b" stroke-width="2" points="' +
           " ".join(f"{px(s, h)[0]:.1f},{px(s, h)[1]:.1f}" for s, h in smooth) + '"/>')
for s in range(0, int(length) + 1, 40):
    x, y = px(s, low)
    svg.append(f'<text x="{x:.1f}" y="{H - bottom + 18}" text-anchor="middle">{s} m</text>')
for h in range(math.ceil(low / 5) * 5, int(high) + 1, 5):
    x, y = px(0, h)
    svg.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{h}°</text>')
svg.append(f'<text x="{W - 20}" y="{H - 6}" text-anchor="end">grey: the records\' heading a metre at a time (the sway); '
           'red: the fair track\'s; bands: the elements found</text>')
svg.append("</svg>")
open(os.path.join(docs, "heading-diagram.svg"), "w").write("\n".join(svg) + "\n")
