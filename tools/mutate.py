#!/usr/bin/env python3
"""mutate.py: the mutation run of `make mutate`: plausible one-line faults put into the code one
at a time, each built and run against the tests that could catch it, with the score per file.

    tools/mutate.py [PATH...] [--base REF] [--max N] [--seed S] [--jobs J] [--wine] [--list]

PATH is a file or a folder (recorder/, trackcheck/centre_line.cpp); without one, the files the
branch changed since it left --base (default main). Each worker mutates a copy of the sources of its
own under build/mutate, builds it incrementally in a build tree beside the copy, and puts the
file back after each mutant, also on Ctrl+C; the checkout and build/linux are never touched.
Standard library only; not part of `make test` or CI.
"""
import argparse
import fnmatch
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutate")

# --- The builds -------------------------------------------------------------------------------

SUITES = {
    "linux": ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
    "windows": ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake"],
}

# trackcheck's tests that measure time and memory over minutes of work: run only for the files
# whose promise is a bound on work, since a mutant that hangs is caught by the time limit anyway.
SLOW_TRACKCHECK = ("TrackCheckCommand.MemoryStaysBoundedOnHostileFiles:"
                   "TrackCheckCommand.AThinningThatWouldWritePastAHundredMillionPointsStopsAndWritesNothing:"
                   "TrackCheckCommand.SimplifyingAZigZagCostsNoMoreThanAFewPlainRuns:"
                   "TrackCheckCommand.RecordsFarApartCostLittleMoreThanRecordsClose:"
                   "TrackCheckCommand.TheCentreLineOfOneLongSegmentTakesAtMost32BytesARecord")
TRACKCHECK_FAST = ["bin/trackcheck_tests", "--gtest_filter=-" + SLOW_TRACKCHECK]
RECORDER_LINUX = [["bin/recorder_tests"], ["bin/recorder_seam_tests"]]
WINE = ["ctest", "-L", "wine", "-j2", "--output-on-failure"]

# Which tests could catch a fault in a source file: (pattern, suite, targets, commands). The first
# row that matches a file in each suite applies; a file with no row is not mutated.
TEST_MAP = [
    ("trackcheck/douglas_peucker.h", "linux", ["trackcheck_tests"],
     [TRACKCHECK_FAST, ["bin/trackcheck_tests", "--gtest_filter=*SimplifyingAZigZag*"]]),
    ("trackcheck/centre_line.*", "linux", ["trackcheck_tests"],
     [TRACKCHECK_FAST, ["bin/trackcheck_tests", "--gtest_filter=*CentreLineOfOneLongSegment*"]]),
    ("trackcheck/output_*", "linux", ["trackcheck_tests", "trackcheck_fault_tests"],
     [TRACKCHECK_FAST, ["bin/trackcheck_fault_tests"]]),
    ("trackcheck/engine.cpp", "linux", ["trackcheck_tests", "trackcheck_fault_tests"],
     [TRACKCHECK_FAST, ["bin/trackcheck_fault_tests"]]),
    ("trackcheck/*", "linux", ["trackcheck_tests"], [TRACKCHECK_FAST]),
    ("recorder/coordinate_format.*", "linux", ["recorder_tests", "recorder_seam_tests", "trackcheck_tests"],
     RECORDER_LINUX + [TRACKCHECK_FAST]),
    ("recorder/*", "linux", ["recorder_tests", "recorder_seam_tests"], RECORDER_LINUX),
    ("recorder/*", "windows", ["module_scenarios", "concurrent_writer"], [WINE]),
    ("platform/linux/*", "linux", ["recorder_tests", "recorder_seam_tests"], RECORDER_LINUX),
    ("platform/windows/*", "windows", ["module_scenarios", "concurrent_writer"], [WINE]),
]


def plans_for(path, wine):
    """The (suite, targets, commands) that run against a mutant of path."""
    chosen = {}
    for pattern, suite, targets, commands in TEST_MAP:
        if suite == "windows" and not wine:
            continue
        if suite not in chosen and fnmatch.fnmatch(path, pattern):
            chosen[suite] = (suite, targets, commands)
    return list(chosen.values())

# --- The mutation operators -------------------------------------------------------------------


@dataclass
class Mutant:
    path: str
    line: int           # 1-based
    operator: str
    original: str       # the whole line before and after
    mutated: str
    outcome: str = ""   # killed, timeout, survived, stillborn
    detail: str = ""


def code_mask(lines):
    """Each line with comments, string and character literals and preprocessor lines blanked
    to spaces, so that the operators see code only; positions stay those of the line."""
    masked, in_block = [], False
    for text in lines:
        out, i = list(text), 0
        if not in_block and text.lstrip().startswith("#"):
            masked.append(" " * len(text))
            continue
        while i < len(text):
            if in_block:
                end = text.find("*/", i)
                stop = len(text) if end < 0 else end + 2
                out[i:stop] = " " * (stop - i)
                in_block, i = end < 0, stop
            elif text.startswith("//", i):
                out[i:] = " " * (len(text) - i)
                break
            elif text.startswith("/*", i):
                in_block = True
            elif text[i] in "\"'":
                quote, j = text[i], i + 1
                while j < len(text) and text[j] != quote:
                    j += 2 if text[j] == "\\" else 1
                out[i:j + 1] = " " * (min(j + 1, len(text)) - i)
                i = j + 1
            else:
                i += 1
        masked.append("".join(out))
    return masked


SWAPS = [  # binary operators written with a space each side, as the project's style writes them
    ("comparison", {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}),
    ("arithmetic", {"+": "-", "-": "+", "*": "/", "/": "*", "+=": "-=", "-=": "+=", "*=": "/=", "/=": "*="}),
    ("logical", {"&&": "||", "||": "&&"}),
]
SWAP_PATTERN = re.compile(r"(?<= )(<=|>=|==|!=|\+=|-=|\*=|/=|&&|\|\||<|>|\+|-|\*|/)(?= )")
NUMBER = re.compile(r"(?<![\w.])(\d+\.\d*(?:e[+-]?\d+)?|\d+(?:e[+-]?\d+)|\d+)([uUlLfF]*)(?![\w.])")
BOOLEAN = re.compile(r"\b(true|false)\b")
STEP = re.compile(r"(\+\+|--)")
CONDITION = re.compile(r"\b(if|while) \(")
DECLARATION = re.compile(r"^\s*(?:const\s+|static\s+|constexpr\s+)*[A-Za-z_][\w:<>,]*[&*]?\s+[&*]?[A-Za-z_]\w*\s*(?:[=({\[;]|$)")
STATEMENT = re.compile(r"^\s*(?:\+\+|--)?[A-Za-z_][\w.:\[\]>-]*\s*(?:\+\+|--|=|\+=|-=|\*=|/=|\||&|\(|;)")
KEYWORDS = re.compile(r"^\s*(?:return|using|typedef|struct|class|namespace|case|default|template|else|do|public|private)\b")


def closing(masked, start):
    """The index of the parenthesis that closes the one at start, on the same line, or -1."""
    depth = 0
    for i in range(start, len(masked)):
        depth += {"(": 1, ")": -1}.get(masked[i], 0)
        if depth == 0:
            return i
    return -1


def split_top(text, at):
    """The operands of text joined at top level by the operator `at` (&& or ||)."""
    parts, depth, last, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(c, 0)
        if depth == 0 and text.startswith(at, i):
            parts.append(text[last:i])
            last = i = i + len(at)
            continue
        i += 1
    return parts + [text[last:]]


def mutations_of_line(text, masked, previous_masked):
    """(operator, mutated line) for one line of code."""
    out = []
    for m in SWAP_PATTERN.finditer(masked):
        token = m.group(1)
        for name, table in SWAPS:
            if token in table:
                out.append((name, text[:m.start()] + table[token] + text[m.end():]))
    for m in NUMBER.finditer(masked):
        literal, suffix = m.group(1), m.group(2)
        if "." in literal or "e" in literal:
            value = float(literal)
            replacements = [repr(value * 2) if value else "1.0"]
            name = "constant"
        else:
            value = int(literal)
            replacements = [str(value + 1)] + ([str(value - 1)] if value > 0 else [])
            name = "off-by-one"
        for r in replacements:
            out.append((name, text[:m.start(1)] + r + suffix + text[m.end(1):]))
    for m in BOOLEAN.finditer(masked):
        out.append(("constant", text[:m.start()] + ("false" if m.group(1) == "true" else "true") + text[m.end():]))
    for m in STEP.finditer(masked):
        out.append(("arithmetic", text[:m.start()] + ("--" if m.group(1) == "++" else "++") + text[m.end():]))
    for m in CONDITION.finditer(masked):
        open_at = m.end() - 1
        close_at = closing(masked, open_at)
        if close_at < 0:
            continue
        inner_masked, inner = masked[open_at + 1:close_at], text[open_at + 1:close_at]
        head, tail = text[:open_at + 1], text[close_at:]
        out.append(("negated condition", head + "!(" + inner + ")" + tail))
        for join in ("&&", "||"):
            parts = split_top(inner_masked, " " + join + " ")
            if len(parts) < 2:
                continue
            offsets, at = [], 0
            for p in parts:
                offsets.append((at, at + len(p)))
                at += len(p) + len(join) + 2
            pieces = [inner[a:b] for a, b in offsets]
            for drop in range(len(pieces)):
                kept = (" " + join + " ").join(p for k, p in enumerate(pieces) if k != drop)
                out.append(("dropped condition", head + kept + tail))
    stripped = masked.strip()
    before = previous_masked.strip()
    if (stripped.endswith(";") and stripped.count("(") == stripped.count(")") and STATEMENT.match(masked)
            and not DECLARATION.match(masked) and not KEYWORDS.match(masked)
            and (before == "" or before[-1] in ";{}:" or before.startswith(("if (", "for (", "while (", "else")))):
        indent = text[:len(text) - len(text.lstrip())]
        out.append(("dropped statement", indent + ";" + ("\n" if text.endswith("\n") else "")))
    for keyword in ("continue;", "break;", "return;"):
        if stripped == keyword:
            out.append(("dropped statement", text.replace(keyword, ";", 1)))
    return [(name, mutated) for name, mutated in out if mutated != text]


def mutants_of(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    masked = code_mask([line.rstrip("\n") for line in lines])
    found, seen = [], set()
    previous = ""
    for number, (text, code) in enumerate(zip(lines, masked), start=1):
        if "mutate: skip" not in text and code.strip():
            for name, mutated in mutations_of_line(text, code, previous):
                if (number, mutated) not in seen:
                    seen.add((number, mutated))
                    found.append(Mutant(path, number, name, text, mutated))
        if code.strip():
            previous = code
    return found

# --- The files ---------------------------------------------------------------------------------


def git(*arguments):
    return subprocess.run(["git", "-C", ROOT, *arguments], check=True, capture_output=True, text=True).stdout


def source_files(paths, base, wine):
    if paths:
        files = []
        for p in paths:
            p = os.path.relpath(os.path.abspath(p), ROOT)
            if os.path.isdir(os.path.join(ROOT, p)):
                files += [f for f in git("ls-files", p).split()]
            else:
                files.append(p)
    else:  # what this branch changed since it left base, committed or not
        files = git("diff", "--name-only", git("merge-base", base, "HEAD").strip()).split()
    return sorted({f for f in files if f.endswith((".cpp", ".h")) and os.path.exists(os.path.join(ROOT, f))
                   and plans_for(f, wine)})


def sample(per_file, most, seed):
    """Up to `most` mutants, drawn from each file in turn so that every file gets its share, and
    within a file from each line in turn, so that a sample spreads over the lines."""
    generator = random.Random(seed)
    queues = []
    for path in sorted(per_file):
        by_line = {}
        for m in per_file[path]:
            by_line.setdefault(m.line, []).append(m)
        rounds = []
        for group in by_line.values():
            generator.shuffle(group)
        lines = list(by_line)
        generator.shuffle(lines)
        while lines:
            for line in list(lines):
                rounds.append(by_line[line].pop())
                if not by_line[line]:
                    lines.remove(line)
        if rounds:
            queues.append(list(reversed(rounds)))
    chosen = []
    while queues and (most is None or len(chosen) < most):
        for q in list(queues):
            if most is not None and len(chosen) >= most:
                break
            chosen.append(q.pop())
            if not q:
                queues.remove(q)
    return chosen


# --- The workers -------------------------------------------------------------------------------


running = set()          # process groups of the children, to end on Ctrl+C
running_lock = threading.Lock()
stopping = threading.Event()


# Devices the tests write to: a mutant that renames over one (as root) must not leave the
# machine without it.
DEVICES = {"/dev/full": (1, 7), "/dev/null": (1, 3)}


def guard_devices():
    for path, (major, minor) in DEVICES.items():
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None and stat.S_ISCHR(mode):
            continue
        print("mutate: a mutant replaced %s; making it a device again" % path, file=sys.stderr)
        if os.geteuid() == 0:
            if mode is not None:
                os.remove(path)
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
            os.chmod(path, 0o666)


def run(command, cwd, limit=None, env=None):
    """(exit status or None on the time limit, output tail) of a command in a process group,
    with a temporary folder of its own, so that a mutant that crashes leaves nothing behind."""
    scratch = tempfile.mkdtemp(prefix="mutate-")
    try:
        return run_in(command, cwd, limit, dict(env or os.environ, TMPDIR=scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        guard_devices()


def run_in(command, cwd, limit, env):
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, env=env)
    with running_lock:
        running.add(process.pid)
    try:
        output, _ = process.communicate(timeout=limit)
        return process.returncode, output.decode(errors="replace")[-2000:]
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, ""
    finally:
        with running_lock:
            running.discard(process.pid)
        try:
            os.killpg(process.pid, signal.SIGKILL)  # what the tests left running, if anything
        except ProcessLookupError:
            pass


class Worker:
    """A copy of the sources of its own, with a build tree per suite beside it."""

    def __init__(self, work, number, jobs):
        self.folder = os.path.join(work, "w%d" % number)
        self.source = os.path.join(self.folder, "src")
        self.jobs = jobs
        self.baseline = {}  # (suite, command) -> seconds

    def sync(self, files):
        """Copies every tracked file that differs, so that unchanged objects stay built."""
        for path in files:
            origin, copy = os.path.join(ROOT, path), os.path.join(self.source, path)
            if os.path.islink(origin) or not os.path.isfile(origin):
                continue
            with open(origin, "rb") as f:
                data = f.read()
            if os.path.exists(copy):
                with open(copy, "rb") as f:
                    if f.read() == data:
                        continue
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "wb") as f:
                f.write(data)
            shutil.copymode(origin, copy)

    def build_dir(self, suite):
        return os.path.join(self.folder, suite)

    def configure(self, suite):
        build = self.build_dir(suite)
        if not os.path.exists(os.path.join(build, "build.ninja")):
            status, output = run(["cmake", "-S", self.source, "-B", build] + SUITES[suite], self.source)
            if status != 0:
                sys.exit("mutate: cannot configure the %s build in %s:\n%s" % (suite, build, output))

    def build(self, suite, targets):
        status, output = run(["cmake", "--build", self.build_dir(suite), "-j%d" % self.jobs, "--target", *targets],
                             self.source)
        return status == 0, output

    def tests(self, suite, commands, limits):
        """None when every command passes, else what failed."""
        for command in commands:
            key = (suite, tuple(command))
            status, output = run(command, self.build_dir(suite), limits.get(key))
            if status is None:
                return "timeout", " ".join(command)
            if status != 0:
                return "killed", " ".join(command)
        return None


def mutate_one(worker, mutant, plans, limits):
    copy = os.path.join(worker.source, mutant.path)
    with open(copy, encoding="utf-8") as f:
        original = f.read()
    lines = original.splitlines(keepends=True)
    assert lines[mutant.line - 1] == mutant.original, "the copy differs from the checkout"
    lines[mutant.line - 1] = mutant.mutated
    try:
        with open(copy, "w", encoding="utf-8") as f:
            f.write("".join(lines))
        for suite, targets, commands in plans:
            built, output = worker.build(suite, targets)
            if not built:
                mutant.outcome = "stillborn"
                return
            failed = worker.tests(suite, commands, limits)
            if failed:
                mutant.outcome, mutant.detail = failed
                return
        mutant.outcome = "survived"
    finally:  # the file as it was, whatever happened
        with open(copy, "w", encoding="utf-8") as f:
            f.write(original)


def measure(worker, plans, limit_factor, fixed_limit):
    """Builds the unmutated copy, runs each suite once, and sets the time limits from it."""
    limits = {}
    for suite, targets, commands in plans:
        built, output = worker.build(suite, targets)
        if not built:
            sys.exit("mutate: the unmutated %s build fails:\n%s" % (suite, output))
        for command in commands:
            key = (suite, tuple(command))
            if key in limits:
                continue
            start = time.monotonic()
            status, output = run(command, worker.build_dir(suite))
            seconds = time.monotonic() - start
            if status != 0:
                sys.exit("mutate: without a mutant, %s fails in %s:\n%s" % (" ".join(command), suite, output))
            limits[key] = fixed_limit or limit_factor * seconds + 10
            print("  %-9s %-60s %5.1f s (limit %.0f s)" % (suite, " ".join(command)[:60], seconds, limits[key]))
    return limits


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="*", help="files or folders to mutate (default: the files changed against --base)")
    parser.add_argument("--base", default="main", help="the commit a change is measured against (default main)")
    parser.add_argument("--max", type=int, help="at most this many mutants, drawn from each file in turn")
    parser.add_argument("--seed", type=int, default=1, help="the sample's seed (default 1)")
    parser.add_argument("--jobs", "-j", type=int, default=4, help="mutants built and run at once (default 4)")
    parser.add_argument("--wine", action="store_true", help="also run the Wine suite on recorder/ and platform/windows/")
    parser.add_argument("--limit", type=float, help="seconds per test command (default 3 times its unmutated run + 10)")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--work", default=WORK, help="the workers' folder (default build/mutate), one per run at a time")
    parser.add_argument("--report", help="where the scores are also written (default WORK/last-run.txt)")
    arguments = parser.parse_args()
    arguments.work = os.path.abspath(arguments.work)
    arguments.report = arguments.report or os.path.join(arguments.work, "last-run.txt")

    files = source_files(arguments.paths, arguments.base, arguments.wine)
    if not files:
        sys.exit("mutate: no source file to mutate (give a folder or a file, or change one against %s; "
                 "platform/windows/ is mutated only with --wine)" % arguments.base)
    per_file = {f: mutants_of(f) for f in files}
    chosen = sample(per_file, arguments.max, arguments.seed)
    if arguments.list:
        for m in chosen:
            print("%s:%d: %s: %s  ->  %s" % (m.path, m.line, m.operator, m.original.strip(), m.mutated.strip()))
        return 0

    suites = sorted({plan[0] for m in chosen for plan in plans_for(m.path, arguments.wine)})
    print("mutate: %d of %d mutants in %d files, seed %d, %d at once, suites: %s" %
          (len(chosen), sum(len(v) for v in per_file.values()), len(files), arguments.seed, arguments.jobs,
           ", ".join(suites)))
    tracked = git("ls-files", "-co", "--exclude-standard").split("\n")
    workers = [Worker(arguments.work, n, 1) for n in range(arguments.jobs)]
    interrupted = False

    def setup(worker):
        worker.sync([t for t in tracked if t])
        for suite in suites:
            worker.configure(suite)

    all_plans = {}
    for m in chosen:
        for plan in plans_for(m.path, arguments.wine):
            all_plans[(plan[0], tuple(plan[1]), tuple(map(tuple, plan[2])))] = plan
    start = time.monotonic()
    queue, queue_lock, done = list(reversed(sorted(chosen, key=lambda m: (m.path, m.line)))), threading.Lock(), []

    def work(worker):
        setup(worker)
        for suite, targets, commands in all_plans.values():  # every object built once, one job each
            if not stopping.is_set():
                worker.build(suite, targets)
        while not stopping.is_set():
            with queue_lock:
                if not queue:
                    return
                mutant = queue.pop()
            mutate_one(worker, mutant, plans_for(mutant.path, arguments.wine), limits)
            if stopping.is_set():
                mutant.outcome = ""
                return
            with queue_lock:
                done.append(mutant)
                shown = ": " + mutant.mutated.strip() if mutant.outcome == "survived" else ""
                print("[%d/%d] %-9s %s:%d %s%s" % (len(done), len(chosen), mutant.outcome, mutant.path, mutant.line,
                                                   mutant.operator, shown), flush=True)

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)  # also when started in the background, where SIGINT comes ignored
    threads = []
    try:
        print("mutate: building the unmutated copy and timing its tests")
        setup(workers[0])
        for w in workers[0:1]:
            w.jobs = arguments.jobs
        limits = {}
        for plan in all_plans.values():
            limits.update(measure(workers[0], [plan], 3, arguments.limit))
        workers[0].jobs = 1
        threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in workers]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(0.2)
    except KeyboardInterrupt:
        interrupted = True
        stopping.set()
        with running_lock:
            for pid in list(running):
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for t in threads:
            t.join()  # each puts its file back in its finally
        print("\nmutate: interrupted; every file put back")
    return report(per_file, done, files, arguments, time.monotonic() - start, interrupted)


def report(per_file, done, files, arguments, seconds, interrupted):
    lines = ["mutation run: %s, seed %d, %s mutants of %d, %.0f s%s" %
             (" ".join(arguments.paths) or "changes since " + arguments.base, arguments.seed,
              len(done), sum(len(v) for v in per_file.values()), seconds, " (interrupted)" if interrupted else ""),
             "", "%-40s %7s %7s %8s %9s %6s" % ("file", "killed", "timeout", "survived", "stillborn", "score")]
    for path in files:
        mine = [m for m in done if m.path == path]
        count = {k: sum(1 for m in mine if m.outcome == k) for k in ("killed", "timeout", "survived", "stillborn")}
        caught, alive = count["killed"] + count["timeout"], count["survived"]
        score = "%5.0f%%" % (100.0 * caught / (caught + alive)) if caught + alive else "     -"
        lines.append("%-40s %7d %7d %8d %9d %s" % (path, count["killed"], count["timeout"], alive, count["stillborn"], score))
    survivors = [m for m in done if m.outcome == "survived"]
    lines += ["", "survivors (%d):" % len(survivors)]
    for m in sorted(survivors, key=lambda m: (m.path, m.line)):
        lines.append("%s:%d: %s: %s  ->  %s" % (m.path, m.line, m.operator, m.original.strip(), m.mutated.strip()))
    text = "\n".join(lines) + "\n"
    print("\n" + text)
    os.makedirs(os.path.dirname(arguments.report), exist_ok=True)
    with open(arguments.report, "w", encoding="utf-8") as f:
        f.write(text)
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
