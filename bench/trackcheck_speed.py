#!/usr/bin/env python3
"""trackcheck_speed.py TRACKCHECK [RECORDS]: trackcheck's speed and peak memory against
`cat FILE > /dev/null` on the same file, the two interleaved, on a drive of RECORDS records
(checked and summed up on the centre line, on the records with --smooth off, and writing the
fair track with --fit), on that file ten times over, on the same records in 333,334 segments
and on one 3,000 km segment. Each case is measured on a fresh copy of its file, written just
before its runs: cat's speed on a file depends on how recently it was written, so a ratio is
only meaningful within one table. Prints rows of the README's table; asserts no timing."""
import math, os, random, shutil, statistics, subprocess, sys, tempfile, time

RUNS = int(os.environ.get("BENCH_RUNS", "9"))  # fewer to try the script out


def generate(path, records, step, gap_every):
    """A drive at `step` metres a tick (60 ticks a second), gently winding and climbing; with
    gap_every, a jump of 100 m after every gap_every records, each jump a segment's end."""
    random.seed(74)
    x = y = heading = 0.0
    z = 30.0
    with open(path, "w", newline="") as out:
        lines = []
        for i in range(records):
            heading += random.uniform(-0.002, 0.002)
            x += step * math.cos(heading)
            y += step * math.sin(heading)
            z += 0.001
            if gap_every and i % gap_every == 0 and i > 0:
                x += 100
            lines.append("%f %f %f 0\r\n" % (x, y, z))
            if len(lines) == 100_000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


if sys.argv[1] == "--generate":
    generate(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    sys.exit(0)
trackcheck = sys.argv[1]
records = int(sys.argv[2]) if len(sys.argv) > 2 else 3_000_000
segmented = min(333_334, records)
long_records = records * 6 // 5  # at 50 m/s, a tick every 0.83 m: 3,000 km for the bench's 3,000,000

with tempfile.TemporaryDirectory(prefix="quillmoor-bench.") as folder:
    def path(name):
        return os.path.join(folder, name)

    # Written by children, at once, so that this process stays small.
    generators = [subprocess.Popen([sys.executable, __file__, "--generate", path(name), str(n), str(step), str(every)])
                  for name, n, step, every in (("drive.dat", records, 0.3, 0),
                                               ("segments.dat", records, 0.3, math.ceil(records / segmented)),
                                               ("long.dat", long_records, 50 / 60, 0))]
    for g in generators:
        if g.wait() != 0:
            sys.exit("cannot write the bench's recordings")
    with open(path("ten.dat"), "wb") as ten, open(path("drive.dat"), "rb") as drive:
        for _ in range(10):
            drive.seek(0)
            shutil.copyfileobj(drive, ten, 1 << 24)

    def timed(command, null):
        """Wall-clock seconds, CPU seconds and peak resident kilobytes of the command. The peak is
        GNU time's: the child of a small process, not a copy of this one."""
        peak = path("peak")
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + command, stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode not in (0, 1):
            sys.exit("%s exited %d" % (" ".join(command), child.returncode))
        with open(peak) as f:
            kilobytes = int(f.read().split()[-1])
        return wall, usage.ru_utime + usage.ru_stime, kilobytes

    def spread(values, form="%.0f"):
        q = statistics.quantiles(values, n=4)
        return (form + " (" + form + " to " + form + ")") % (statistics.median(values), q[0], q[2])

    def measure(name, rows):
        """rows: (label, options, goal); cat and each row run in turn, RUNS times, on a fresh copy."""
        fresh = path("fresh-" + name)
        shutil.copyfile(path(name), fresh)
        size = os.path.getsize(fresh)
        cat, results = [], [([], [], [], []) for _ in rows]
        with open(os.devnull, "w") as null:
            for _ in range(RUNS):
                cat_wall = timed(["cat", fresh], null)[0]
                cat.append(size / cat_wall / 1e6)
                for (label, options, goal), (speed, cpu, ratio, peak) in zip(rows, results):
                    wall, seconds, kilobytes = timed([trackcheck, fresh, "--gap", "auto"] + options, null)
                    speed.append(size / wall / 1e6)
                    cpu.append(seconds / wall)
                    ratio.append(wall / cat_wall)
                    peak.append(kilobytes / 1024)
        os.remove(fresh)
        for i, ((label, options, goal), (speed, cpu, ratio, peak)) in enumerate(zip(rows, results)):
            print("| %s | %s MB/s, CPU %s, peak %.0f MB | %s | %s times cat | %s |"
                  % (label, spread(speed), spread(cpu, "%.2f"), max(peak),
                     "cat, on the same fresh copy: %s MB/s" % spread(cat) if i == 0 else "", spread(ratio, "%.1f"), goal))

    print("trackcheck, each case on a fresh copy of its file written just before its runs: MB/s of wall-clock"
          " time, median (p25 to p75) of %d runs; beside it the CPU time a second of wall-clock time (over 1 where"
          " threads work at once); the peak memory, the largest of the runs." % RUNS)
    mb = os.path.getsize(path("drive.dat")) / 1e6
    measure("drive.dat", [
        ("trackcheck: check and sum up %s records (%.0f MB, one %s km drive) on the centre line"
         % (format(records, ","), mb, format(round(records * 0.3 / 1000), ",")), [],
         "<= 15 times cat"),
        ("the same measured on the records (`--smooth off`)", ["--smooth", "off"], ""),
        ("the same writing the fair track (`--fit --out`, a point a metre)", ["--fit", "--out", os.devnull],
         "<= 25 times cat")])
    measure("ten.dat", [("the drive ten times over (%s records, %s MB, 10 segments)"
                         % (format(10 * records, ","), format(round(10 * mb), ",")), [],
                         "linear in the records")])
    measure("segments.dat", [("the same records in %s segments (a jump of 100 m every %d records)"
                              % (format(math.ceil(records / math.ceil(records / segmented)), ","),
                                 math.ceil(records / segmented)), [], "bounded whatever the segments"),
                             ("the same with `--fit --out`", ["--fit", "--out", os.devnull], "")])
    measure("long.dat", [("one %s km segment (%s records at 50 m/s)"
                          % (format(round(long_records / 1200), ","), format(long_records, ",")),
                          [], "bounded by the segment"),
                         ("the same with `--fit --out`", ["--fit", "--out", os.devnull], "")])
