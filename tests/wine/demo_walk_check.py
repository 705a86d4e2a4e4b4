#!/usr/bin/env python3
"""The demo's walk gives the report make demo promises: demo_session.exe walk under Wine
records the route of demo/demo_session.cpp (its walkLegs), and trackcheck.exe, dropped on
the file as the demo does, reads it back as that route: two segments, the lengths on the
centre line, the elements and grade sections where they were walked, the flagged stretches,
the car's stretch as a vehicle-in and a vehicle-out where the walk printed them; and its two
sessions joined with --join --fit read back as one segment, the join listed.
usage: demo_walk_check.py WINE_RUN DEMO_SESSION_EXE TRACKCHECK_EXE. Leaves nothing behind."""
import json
import os
import re
import subprocess
import sys
import tempfile

wine_run, session, trackcheck = sys.argv[1:4]

# The route as walkLegs designs it: distances along each segment in metres, radii in metres.
expected_segments = [
    {"length": 225.0,
     "elements": [("straight", 0, 60), ("transition", 60, 85), ("arc", 85, 155, 90, "left"),
                  ("transition", 155, 180), ("straight", 180, 225)],
     "grades": [(0.0, 0, 225)]},
    {"length": 45 + 80 * (1 + 0.05 ** 2) ** 0.5 + 10 + 180 + 20,
     "elements": [("straight", 0, 60), ("transition", 60, 80), ("arc", 80, 105, 200, "right"),
                  ("transition", 105, 125), ("straight", 125, 335)],
     "grades": [(0.0, 0, 45), (5.0, 45, 125), (0.0, 125, 335)]},
]
gap_length = 7.0
# The car's stretch: the kind of each step, the printout's line where it is taken, its size.
expected_events = [("vehicle-in", "gets in", 1.8), ("vehicle-out", "gets out", 1.8)]

failures = []


def check(what, condition):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def near(value, truth, tolerance):
    return value is not None and abs(value - truth) <= tolerance


def run(folder, *command):
    return subprocess.run([wine_run, *command], cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, encoding="utf-8", errors="replace")


def check_walk_printout(output, recording):
    times = [int(m.group(1)) for m in re.finditer(r"^ *(\d+) s  \(", output, re.MULTILINE)]
    check("a line every few seconds of game time, none further apart than 10 s",
          len(times) >= 20 and all(0 <= b - a <= 10 for a, b in zip(times, times[1:])))
    check("the walk's lines fit a screen", len(output.splitlines()) <= 50)
    size = re.search(r"^trainsXYZ\.dat: (\d+) bytes, (\d+) lines", output, re.MULTILINE)
    check("it gives the file's size and line count",
          size is not None and int(size.group(1)) == len(recording) and int(size.group(2)) == recording.count(b"\n"))


def printed_position(output, what):
    """Where the walk's printout puts the character as the line saying `what` begins."""
    found = re.search(r"^ *\d+ s  \( *(-?[\d.]+), *(-?[\d.]+),.*   " + re.escape(what), output, re.MULTILINE)
    return (float(found.group(1)), float(found.group(2))) if found else None


def check_events(events, output):
    check(f"{len(expected_events)} events, the car's stretch", len(events) == len(expected_events))
    for event, (kind, what, step) in zip(events, expected_events):
        place = printed_position(output, what)
        check(f"a {kind} of {step} m on segment 2, where the walk printed \"{what}\"",
              event["kind"] == kind and event["segment"] == 2 and near(event["figure"], step, 0.2)
              and place is not None and near(event["at"]["x"], place[0], 1.0) and near(event["at"]["y"], place[1], 1.0))


def check_join(folder):
    """The demo's fourth step: the two sessions as one fair track, read back as one segment."""
    joined = run(folder, trackcheck, "trainsXYZ.dat", "--join", "--fit", "--out", "joined.dat", "--json", "joined.json")
    check("trackcheck --join --fit exits 0", joined.returncode == 0)
    check("its report lists the join", re.search(r"^  join 1: segment 1 to segment 2, a gap of 7\.0 m: a connection of",
                                                 joined.stdout, re.MULTILINE) is not None)
    with open(os.path.join(folder, "joined.json"), encoding="utf-8") as file:
        joins = json.load(file)["joins"]
    # A gap under 30 m has its ends cut back to make a connection of 30 m, which takes up the sway.
    check("one join, segment 1 to 2 across the 7 m gap by a connection of some 30 m, no tight curve in it",
          len(joins) == 1 and (joins[0]["fromSegment"], joins[0]["toSegment"]) == (1, 2) and not joins[0]["reversed"]
          and near(joins[0]["gap"], gap_length, 0.2) and 30 <= joins[0]["length"] <= 32
          and joins[0]["tightestRadius"] > 1000)
    run(folder, trackcheck, "joined.dat", "--json", "reread.json")
    with open(os.path.join(folder, "reread.json"), encoding="utf-8") as file:
        reread = json.load(file)
    whole = sum(segment["length"] for segment in expected_segments) + gap_length
    check(f"the joined track reads back as one segment of {whole:.1f} m, no gap, no event",
          len(reread["segments"]) == 1 and not reread["gaps"] and not reread["events"]
          and near(reread["segments"][0]["length"], whole, 1.5))


def check_element(name, element, expected, arc):
    kind, start, end = expected[:3]
    check(f"{name}: {kind} from {start} to {end} m",
          element["type"] == kind and near(element["fromDistance"], start, 3) and near(element["toDistance"], end, 3))
    if kind == "arc":
        check(f"{name}: radius {expected[3]} m {expected[4]}",
              near(element.get("radius"), expected[3], 0.05 * expected[3]) and element.get("direction") == expected[4])
    if kind == "transition":
        ends = [element.get("fromRadius"), element.get("toRadius")]
        check(f"{name}: from straight to the arc's radius or back",
              ends.count(None) == 1 and near(next(r for r in ends if r is not None), arc[3], 0.05 * arc[3]))
        directions = [element.get("fromDirection"), element.get("toDirection")]
        check(f"{name}: straight at its straight end, {arc[4]} at the arc's",
              directions == ["straight" if r is None else arc[4] for r in ends])


def check_segment(index, segment, expected):
    name = f"segment {index}"
    check(f"{name}: {expected['length']:.1f} m on its centre line",
          segment["route"] == "centre line" and near(segment["length"], expected["length"], 1.0))
    check(f"{name}: longer as recorded, by the sway", segment["recordedLength"] > 1.1 * segment["length"])
    elements = segment["alignment"]
    check(f"{name}: {len(expected['elements'])} elements", len(elements) == len(expected["elements"]))
    arc = next(e for e in expected["elements"] if e[0] == "arc")
    for number, (element, truth) in enumerate(zip(elements, expected["elements"]), 1):
        check_element(f"{name} element {number}", element, truth, arc)
    sections = segment["gradeSections"]
    check(f"{name}: {len(expected['grades'])} grade sections", len(sections) == len(expected["grades"]))
    for section, (percent, start, end) in zip(sections, expected["grades"]):
        check(f"{name}: {percent:+.1f} % from {start} to {end} m",
              near(section["percent"], percent, 0.2) and near(section["fromDistance"], start, 4)
              and near(section["toDistance"], end, 4))


with tempfile.TemporaryDirectory(prefix="quillmoor-demo-walk.") as folder:
    walked = run(folder, session, "walk")
    check("the walk session exits 0", walked.returncode == 0)
    with open(os.path.join(folder, "trainsXYZ.dat"), "rb") as file:
        recording = file.read()
    check_walk_printout(walked.stdout, recording)

    dropped = run(folder, trackcheck, "trainsXYZ.dat")
    check("trackcheck dropped on it exits 0", dropped.returncode == 0)
    check("the drawing is beside the file", os.path.getsize(os.path.join(folder, "trainsXYZ.svg")) > 0)
    with open(os.path.join(folder, "trainsXYZ-report.txt"), encoding="utf-8") as file:
        report = file.read()
    check("the report beside it names the file", report.startswith("trackcheck report of trainsXYZ.dat"))
    check("and reads a route, not a stub", "alignment" in report and "too short" not in report)
    check("with the climb and the curve that a drop flags",
          re.search(r"steeper than 4 ?%", report) is not None and re.search(r"tighter than 150 m", report) is not None)

    # The figures, as the drop flags them: climbs over 4 %, curves under 150 m.
    run(folder, trackcheck, "trainsXYZ.dat", "--json", "walk.json", "--max-grade", "4", "--min-radius", "150")
    with open(os.path.join(folder, "walk.json"), encoding="utf-8") as file:
        summary = json.load(file)
    check("one gap of 7 m, where the key was up",
          len(summary["gaps"]) == 1 and near(summary["gaps"][0]["distance"], gap_length, 0.2))
    check("two segments", len(summary["segments"]) == len(expected_segments))
    for index, (segment, expected) in enumerate(zip(summary["segments"], expected_segments), 1):
        check_segment(index, segment, expected)
    steep, tight = summary["steepStretches"], summary["tightStretches"]
    check("one stretch steeper than 4 %: the climb of 5 % on segment 2",
          len(steep) == 1 and steep[0]["segment"] == 2 and near(steep[0]["worst"], 5.0, 0.2))
    check("one curve tighter than 150 m: the 90 m arc on segment 1",
          len(tight) == 1 and tight[0]["segment"] == 1 and near(tight[0]["worst"], 90, 4.5))
    check_events(summary["events"], walked.stdout)
    check_join(folder)

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
