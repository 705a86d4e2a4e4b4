#!/usr/bin/env python3
"""trackcheck_speed.py TRACKCHECK [RECORDS]: checking and summing up a recording (centre line,
alignment, grade and curves included), the same measured on the records (--smooth off), and
the same writing the fair track (--fit), against
`cat FILE > /dev/null` on the same file, interleaved. Prints rows of the README's table. (Memory is bounded by a test: a forked child's peak would count
this Python's own.)"""
import math, os, random, statistics, subprocess, sys, tempfile, time


def generate(path, records):
    """A drive at 20 m/s and 60 ticks a second, gently winding and climbing."""
    random.seed(74)
    x = y = heading = 0.0
    z = 30.0
    with open(path, "w", newline="") as out:
        lines = []
        for i in range(records):
            heading += random.uniform(-0.002, 0.002)
            x += 0.3 * math.cos(heading)
            y += 0.3 * math.sin(heading)
            z += 0.001
            lines.append("%f %f %f 0\r\n" % (x, y, z))
            if len(lines) == 100_000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


if sys.argv[1] == "--generate":
    generate(sys.argv[2], int(sys.argv[3]))
    sys.exit(0)
trackcheck = sys.argv[1]
records = int(sys.argv[2]) if len(sys.argv) > 2 else 3_000_000
with tempfile.TemporaryDirectory(prefix="quillmoor-bench.") as folder:
    path = os.path.join(folder, "drive.dat")
    # Written by a child, so that this process stays small: a fork's memory counts as the child's.
    subprocess.run([sys.executable, __file__, "--generate", path, str(records)], check=True)
    size = os.path.getsize(path)

    def timed(command, stdout):
        """Wall-clock seconds, and the CPU seconds of that one process."""
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=stdout)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0
        return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

    runs = 9
    cat, check, checkCpu, records_, ratio, ratioRecords, fit, ratioFit = [], [], [], [], [], [], [], []
    with open(os.devnull, "w") as null:
        for _ in range(runs):
            catTime = timed(["cat", path], null)[0]
            cat.append(size / catTime / 1e6)
            wall, cpu = timed([trackcheck, path, "--gap", "auto"], null)
            check.append(size / wall / 1e6)
            checkCpu.append(size / cpu / 1e6)
            ratio.append(wall / catTime)
            wall, _ = timed([trackcheck, path, "--gap", "auto", "--smooth", "off"], null)
            records_.append(size / wall / 1e6)
            ratioRecords.append(wall / catTime)
            wall, _ = timed([trackcheck, path, "--gap", "auto", "--fit", "--out", os.devnull], null)
            fit.append(size / wall / 1e6)
            ratioFit.append(wall / catTime)

    def spread(values, form="%.0f"):
        q = statistics.quantiles(values, n=4)
        return (form + " (" + form + " to " + form + ")") % (statistics.median(values), q[0], q[2])

    print("| trackcheck: check and sum up %d records (%.0f MB) on the centre line, MB/s of wall-clock time, median"
          " (p25 to p75) of %d | %s | cat: %s | %s times cat | <= 15 times cat |"
          % (records, size / 1e6, runs, spread(check), spread(cat), spread(ratio, "%.1f")))
    print("| the same, MB/s of its own CPU time | %s | | | |" % spread(checkCpu))
    print("| the same on the records (`--smooth off`) | %s | | %s times cat | |"
          % (spread(records_), spread(ratioRecords, "%.1f")))
    print("| the same with the fair track (`--fit --out`, a point a metre) | %s | | %s times cat | <= 50 times cat |"
          % (spread(fit), spread(ratioFit, "%.1f")))
