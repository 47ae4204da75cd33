#!/usr/bin/env python3
"""Benchmarks of puxador, every system as a process of its own.

  bench.py all      --build DIR [--quick]   everything below, a Markdown report
  bench.py table    --build DIR [--quick]   the table library beside plain
                                            writes and shapelib
  bench.py run      --build DIR [--quick]   a whole session at 9600 baud
  bench.py budget   --build DIR [--record]  the instruction count that CI checks

DIR is a Release build configured with -DPUXADOR_BENCH=ON and
-DPUXADOR_COM1_DEVICE=ports/com1 (bench/run makes it). Scratch files go to
DIR/bench-work. Times are compared only within one run: rounds interleave
the systems in a shuffled order and each figure is the median of the ratios
taken within a round.
"""

import argparse
import fcntl
import math
import os
import pty
import random
import re
import shutil
import statistics
import subprocess
import sys
import termios
import threading
import time
import tty
from pathlib import Path

# Whatever the caller's environment names, the program opens the links this
# script makes to pseudo-terminals, never a real port.
os.environ["PUXADOR_COM1"] = "ports/com1"
os.environ["PUXADOR_COM2"] = "ports/com2"

HERE = Path(__file__).resolve().parent
BUDGET_FILE = HERE / "instruction_budget.txt"
BUDGET_RECORDS = 20000
BUDGET_SLACK = 0.10  # growth allowed before CI fails

RECORDS_PER_WINDOW = 9  # 8192-byte window, 826-byte records
FRAME_BYTES_390 = 1 + 2 + 390 * 15 + 1
CHAR_SECONDS = 10 / 9600  # 8N1 at 9600 baud
PROMPT_MARK = b"Aguardando Impressora"
EXPORT_MARK = b"Gerando arquivo QRDOUT.DBF"

# ---- processes ----------------------------------------------------------------


def runstat(build):
    return str(build / "bench" / "runstat")


def read_stat(path):
    """What runstat wrote: wall seconds, CPU seconds, peak RSS in KiB."""
    wall, user, system, rss = (int(x) for x in Path(path).read_text().split())
    return wall / 1e9, (user + system) / 1e9, rss


def measure(build, argv, cwd, expect=0):
    """Runs argv to its end through runstat: wall seconds, CPU seconds,
    peak RSS in KiB."""
    stat = Path(cwd) / "runstat.txt"
    done = subprocess.run([runstat(build), str(stat), *argv], cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL)
    if done.returncode != expect:
        sys.exit(f"bench: {' '.join(map(str, argv))} failed ({done.returncode})")
    result = read_stat(stat)
    stat.unlink()
    return result


def callgrind(argv, cwd):
    """Instructions executed inside argv's main, counted by callgrind: the
    work, without the dynamic loader. Symbols are bound at start-up and the
    environment is fixed, so the count does not move from run to run."""
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "LD_BIND_NOW": "1"}
    out = subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=main",
                          "--callgrind-out-file=/dev/null", *argv],
                         cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    found = re.search(r"Collected\s*:\s*(\d+)", out.stderr)
    if not found:
        sys.exit("bench: callgrind printed no count:\n" + out.stderr)
    return int(found.group(1))


STRACE_LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((\d+)<([^>]*)>(?:, ([A-Z_]+))?")


def file_calls(argv, cwd, table):
    """System calls that name the table file's descriptor, by name."""
    trace = Path(cwd) / "strace.txt"
    subprocess.run(["strace", "-y", "-o", str(trace), *argv], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    target = str((Path(cwd) / table).resolve())
    counts = {}
    with open(trace, errors="replace") as lines:
        for line in lines:
            m = STRACE_LINE.match(line)
            if m and m.group(3) == target:
                # fcntl and ioctl do different things by their command: name it.
                name = m.group(1)
                if name in ("fcntl", "ioctl") and m.group(4):
                    name += " " + m.group(4)
                counts[name] = counts.get(name, 0) + 1
    trace.unlink()
    return counts


def same_records(a, b):
    """True when two tables hold the same record bytes and count. Their
    header lengths may differ: shapelib writes one byte less."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        ha, hb = fa.read(12), fb.read(12)
        if ha[4:8] != hb[4:8]:
            return False
        fa.seek(ha[8] | ha[9] << 8)
        fb.seek(hb[8] | hb[9] << 8)
        while True:
            ca, cb = fa.read(1 << 20), fb.read(1 << 20)
            if ca != cb:
                return False
            if not ca:
                return True


def median(values):
    return statistics.median(values)


# ---- the table library --------------------------------------------------------

APPEND_SYSTEMS = ["lib", "plain", "pattern", "shp-tuple", "shp-field"]
INSERT_SYSTEMS = ["lib", "plain", "shp-tuple"]


def table_cases(quick):
    rounds = (lambda n: 3) if quick else (lambda n: 41 if n < 1000 else 21 if n < 100000 else 11)
    cases = [("append", n, APPEND_SYSTEMS, rounds(n)) for n in (390, 20000, 200000)]
    cases.append(("insert", 100000, INSERT_SYSTEMS, rounds(100000)))
    return cases


def job(build, system, kind, n, name):
    tool = str(build / "bench" / "dbfbench")
    return [tool, system, "append", str(n), name] if kind == "append" else [tool, system, "insert", name]


def prepare(work, kind, system, base):
    """Leaves the file the job starts from; its name."""
    name = f"{system}.dbf"
    target = work / name
    if target.exists():
        target.unlink()
    if kind == "insert":
        shutil.copyfile(base, target)
    return name


def bench_table(build, work, quick, report):
    base = work / "base-100000.dbf"
    if not base.exists():
        # Under another name first: a run cut short leaves no half table behind.
        subprocess.run(job(build, "plain", "append", 100000, "base.partial"), cwd=work, check=True)
        (work / "base.partial").rename(base)
    rng = random.Random(20261223)
    results = {}
    for kind, n, systems, rounds in table_cases(quick):
        label = f"{kind} {n:,}" if kind == "append" else f"insert 1 in front of {n:,}"
        print(f"== {label}: {rounds} rounds", file=sys.stderr)
        samples = {s: [] for s in systems}
        for r in range(rounds):
            order = systems[:]
            rng.shuffle(order)
            for system in order:
                name = prepare(work, kind, system, base)
                samples[system].append(measure(build, job(build, system, kind, n, name), work))
            if r == 0:
                check_same_records(work, systems)
        results[(kind, n)] = samples

        calls = {}
        instructions = {}
        for system in systems:
            name = prepare(work, kind, system, base)
            calls[system] = file_calls(job(build, system, kind, n, name), work, name)
            name = prepare(work, kind, system, base)
            instructions[system] = callgrind(job(build, system, kind, n, name), work)
        for system in systems:
            (work / f"{system}.dbf").unlink(missing_ok=True)
        report_table_case(report, label, kind, n, systems, samples, calls, instructions)
    report_memory(report, results)


def check_same_records(work, systems):
    for other in systems[1:]:
        if not same_records(work / f"{systems[0]}.dbf", work / f"{other}.dbf"):
            sys.exit(f"bench: {other} wrote other records than {systems[0]}")


def ratio(samples, a, b, index=0):
    """Median over rounds of a's figure divided by b's, same round."""
    return median([x[index] / y[index] for x, y in zip(samples[a], samples[b])])


def report_table_case(report, label, kind, n, systems, samples, calls, instructions):
    report.append(f"\n### {label}\n")
    report.append(f"{len(samples['lib'])} rounds. Ratios are medians of the ratios within a round.\n")
    report.append("| system | median wall ms | median CPU ms | ÷ plain (wall) | ÷ lib (wall) | ÷ lib (CPU) "
                  "| instructions in main | peak RSS KiB | table-file calls |")
    report.append("|---|---|---|---|---|---|---|---|---|")
    for s in systems:
        wall = median([x[0] for x in samples[s]]) * 1000
        cpu = median([x[1] for x in samples[s]]) * 1000
        rss = median([x[2] for x in samples[s]])
        shown = ", ".join(f"{k} {v}" for k, v in sorted(calls[s].items()))
        report.append(f"| {s} | {wall:.2f} | {cpu:.2f} | {ratio(samples, s, 'plain'):.2f} "
                      f"| {ratio(samples, s, 'lib'):.2f} | {ratio(samples, s, 'lib', 1):.2f} | {instructions[s]:,} | {rss:.0f} | {shown} |")
    if kind == "append":
        windows = math.ceil(n / RECORDS_PER_WINDOW)
        lib = calls["lib"]
        got = (lib.get("write", 0), lib.get("lseek", 0), lib.get("read", 0))
        # Each window's write is followed by the header's count: a seek and a write.
        want = (2 * windows + 2, 2 * windows + 1, 1)
        verdict = "met" if got == want else "NOT met"
        report.append(f"\nlib on the table file: writes {got[0]}, seeks {got[1]}, reads {got[2]}; "
                      f"goal 2⌈N/9⌉ + 2 = {want[0]}, 2⌈N/9⌉ + 1 = {want[1]}, 1: {verdict}"
                      + (f"; fsync {lib['fsync']}" if lib.get("fsync") else "") + ".")
        if n == 200000:
            goals = [
                ("lib ÷ plain 8 KiB", ratio(samples, "lib", "plain"), "≤ 1.5", lambda v: v <= 1.5),
                ("lib ÷ its own call pattern made directly", ratio(samples, "lib", "pattern"), "(none)",
                 lambda v: True),
                ("shp-tuple ÷ lib", ratio(samples, "shp-tuple", "lib"), "≥ 3.5", lambda v: v >= 3.5),
                ("shp-field ÷ lib", ratio(samples, "shp-field", "lib"), "≥ 5", lambda v: v >= 5),
            ]
            report.append("\n| goal at 200,000 (wall) | measured | goal | |")
            report.append("|---|---|---|---|")
            for what, value, goal, ok in goals:
                verdict = "" if goal == "(none)" else "met" if ok(value) else "NOT met"
                report.append(f"| {what} | {value:.2f} | {goal} | {verdict} |")


def report_memory(report, results):
    report.append("\n### Peak resident memory by N (median KiB)\n")
    ns = [n for kind, n in results if kind == "append"]
    report.append("| system | " + " | ".join(f"append {n:,}" for n in ns) + " |")
    report.append("|---|" + "---|" * len(ns))
    for s in APPEND_SYSTEMS:
        cells = [f"{median([x[2] for x in results[('append', n)][s]]):.0f}" for n in ns]
        report.append(f"| {s} | " + " | ".join(cells) + " |")


# ---- the whole run --------------------------------------------------------------


def frame_bytes(build):
    """The frame of a 390-cheque report as the simulator would send it."""
    out = subprocess.run([str(build / "tools" / "qrdsim"), "--random", "390", "--seed", "1", "--print"],
                         check=True, capture_output=True, text=True).stdout
    data = bytes.fromhex(out)
    if len(data) != FRAME_BYTES_390:
        sys.exit(f"bench: the simulator's frame has {len(data)} bytes, not {FRAME_BYTES_390}")
    return data


class Output:
    """Collects a child's standard output with the time each piece came."""

    def __init__(self, fd):
        self.fd = fd
        self.pieces = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            with self.cond:
                self.pieces.append((time.perf_counter(), chunk))
                self.cond.notify_all()
            if not chunk:
                return

    def text(self):
        return b"".join(c for _, c in self.pieces)

    def wait_for(self, mark, timeout):
        """The time at which mark was complete in the output, or None."""
        deadline = time.perf_counter() + timeout
        with self.cond:
            while True:
                seen = b""
                for at, chunk in self.pieces:
                    seen += chunk
                    if mark in seen:
                        return at
                if self.pieces and not self.pieces[-1][1]:
                    return None
                left = deadline - time.perf_counter()
                if left <= 0:
                    return None
                self.cond.wait(left)


def session_dir(work):
    session = work / "session"
    (session / "ports").mkdir(parents=True, exist_ok=True)
    link = session / "ports" / "com1"
    if link.is_symlink() or link.exists():
        link.unlink()
    (session / "qrdout.dbf").unlink(missing_ok=True)
    return session


def feed(master, frame, burst):
    """Writes the frame on the port's master side as a 9600-baud line hands
    bytes to its reader: burst bytes at a time, each burst when its last
    character has arrived. The time of the last write."""
    start = time.perf_counter()
    for at in range(0, len(frame), burst):
        chunk = frame[at:at + burst]
        due = start + (at + len(chunk)) * CHAR_SECONDS
        left = due - time.perf_counter()
        if left > 0:
            time.sleep(left)
        os.write(master, chunk)
    return time.perf_counter()


def as_operator(keyboard):
    """With a terminal for a keyboard, the program runs as a shell's
    foreground job: in a session of its own, the terminal its controlling
    one."""
    if keyboard != "terminal":
        return {}
    return {"start_new_session": True, "preexec_fn": lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)}


def whole_run(build, work, frame, burst, keyboard, traced):
    """One session fed by this script, its standard input a terminal or a
    pipe (keyboard), kept open and silent. A dict of what was seen."""
    session = session_dir(work)
    master, slave = pty.openpty()
    # No echo or line editing on the port before the program sets it up.
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), session / "ports" / "com1")
    if keyboard == "terminal":
        kbd_master, kbd_slave = pty.openpty()
    else:
        kbd_slave, kbd_master = os.pipe()
    out_read, out_write = os.pipe()
    argv = [str(build / "puxador"), "1", "9600", "n", "8", "1"]
    trace = session / "strace.txt"
    stat = session / "runstat.txt"
    if traced:
        argv = ["strace", "-f", "-ttt", "-T", "-s", "128", "-o", str(trace), *argv]
    else:
        argv = [runstat(build), str(stat), *argv]
    proc = subprocess.Popen(argv, cwd=session, stdin=kbd_slave, stdout=out_write, stderr=subprocess.DEVNULL,
                            **as_operator(keyboard))
    os.close(out_write)
    os.close(kbd_slave)
    output = Output(out_read)
    try:
        if output.wait_for(PROMPT_MARK, 10) is None:
            sys.exit("bench: puxador showed no prompt:\n" + output.text().decode(errors="replace"))
        time.sleep(0.02)
        last_byte = feed(master, frame, burst)
        ok_at = output.wait_for(b"\nOK\n", 20)
        proc.wait(30)
    finally:
        if proc.returncode is None:
            proc.kill()
            proc.wait()
        output.thread.join(5)
        for fd in (master, slave, kbd_master, out_read):
            os.close(fd)
        (session / "ports" / "com1").unlink()
    if ok_at is None or proc.returncode != 1:
        sys.exit(f"bench: the session did not end in OK (status {proc.returncode}):\n"
                 + output.text().decode(errors="replace"))
    result = {"last_byte_to_ok_ms": (ok_at - last_byte) * 1000}
    if traced:
        result["calls"], result["traced_ms"] = reception_calls(trace)
        trace.unlink()
    else:
        _, cpu, rss = read_stat(stat)
        result.update(cpu_ms=cpu * 1000, rss_kib=rss)
        stat.unlink()
    return result


def simulator_bursts(build):
    """Burst sizes the simulator can hand bytes over in."""
    help_text = subprocess.run([str(build / "tools" / "qrdsim"), "--help"], capture_output=True, text=True).stdout
    return [8, 1] if "--burst" in help_text else [1]


def simulator_run(build, work, burst):
    """One session against the project's simulator, traced: the system
    calls of the reception."""
    session = session_dir(work)
    sim_argv = [str(build / "tools" / "qrdsim"), "--pty", "--link", "ports/com1", "--baud", "9600",
                "--random", "390", "--seed", "1", "--wait", "20000"]
    if burst != 1:
        sim_argv += ["--burst", str(burst)]
    sim = subprocess.Popen(sim_argv, cwd=session, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    try:
        sim.stdout.readline()  # the slave's path: the link exists now
        kbd_master, kbd_slave = pty.openpty()
        trace = session / "strace.txt"
        proc = subprocess.run(["strace", "-f", "-ttt", "-T", "-s", "128", "-o", str(trace),
                               str(build / "puxador"), "1", "9600", "n", "8", "1"],
                              cwd=session, stdin=kbd_slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=60, **as_operator("terminal"))
        os.close(kbd_slave)
        os.close(kbd_master)
        if proc.returncode != 1 or b"\nOK\n" not in proc.stdout:
            sys.exit("bench: the simulator session did not end in OK:\n" + proc.stdout.decode(errors="replace"))
        found = reception_calls(trace)
        trace.unlink()
        return found
    finally:
        if sim.wait(30) is None:
            sim.kill()
        sim.stdout.close()


STRACE_CALL = re.compile(r"^(?:\d+\s+)?([\d.]+)\s+(\w+)\(([^,)]*)(?:,\s*([A-Z0-9_]+))?")
PORT_OPEN = re.compile(r'openat\(AT_FDCWD, "ports/com1".*= (\d+) <')
DATA_READ = re.compile(r"read\((\d+),.*= [1-9]\d* <")
SYNC_TIME = re.compile(r"^(?:\d+\s+)?[\d.]+\s+f(?:data)?sync\(.*<([\d.]+)>$")


def reception_calls(trace):
    """System calls from the first look at the port after the prompt (the
    search for the port's other holders comes before it) to the export's
    first line, by name; the milliseconds from the last read that
    took bytes from the port to the write of "OK", and how many of them went
    on syncs (which wait for the disk); the syncs from the export's first
    line to "OK"."""
    counts = {}
    inside = False
    prompted = False
    port = None
    last_read = None
    ok_at = None
    syncing = 0.0
    exporting = False
    export_syncs = 0
    with open(trace, errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if "resumed>" in line:
                continue
            m = STRACE_CALL.match(line)
            if not m:
                continue
            at, name = float(m.group(1)), m.group(2)
            if port is None and (opened := PORT_OPEN.search(line)):
                port = opened.group(1)
            if (data := DATA_READ.search(line)) and data.group(1) == port:
                last_read = at
                syncing = 0.0
            if sync := SYNC_TIME.match(line):
                syncing += float(sync.group(1))
                export_syncs += exporting
            if name == "write" and '"OK\\n"' in line:
                ok_at = at
                break
            if name == "ioctl" and m.group(4):
                name = f"ioctl {m.group(4)}"
            if name == "write" and "Gerando arquivo" in line:
                inside = False
                exporting = True
            # The search for the port's other holders runs once, right after
            # the prompt; counting starts at the first look at the port.
            if prompted and not inside and name in ("read", "poll") and (name == "poll" or m.group(3) == port):
                inside = True
            if inside:
                counts[name] = counts.get(name, 0) + 1
            elif name == "write" and "Ligue a QRD" in line:
                prompted = True
    latency = (ok_at - last_read) * 1000 if ok_at and last_read else float("nan")
    return counts, (latency, syncing * 1000, export_syncs)


def spread(values, digits):
    """Median and range of values."""
    return f"{median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def traced_latency(times):
    latency, syncing, count = times
    return f"{latency:.2f}, syncs {syncing:.2f} ({count} during the export)"


def by_count(calls):
    return ", ".join(f"{k} {v}" for k, v in sorted(calls.items(), key=lambda kv: -kv[1]))


def bench_run(build, work, quick, report):
    frame = frame_bytes(build)
    runs = 1 if quick else 5
    report.append("\n### A whole session: 390 cheques at 9600 baud\n")
    report.append(f"{len(frame):,} bytes on the line, handed over as a 9600-baud line hands them over. "
                  f"CPU, memory and the time from the last byte's write to \"OK\" on standard output: "
                  f"{runs} untraced sessions a row, median (range). Calls, and the time from the last "
                  "read that took bytes from the port to the write of \"OK\": one session under strace.\n")
    report.append("| bytes arrive | calls per byte, prompt to export | calls (by name) | CPU ms "
                  "| last byte to OK, ms | last port read to OK (traced), of it in syncs, ms | peak RSS KiB |")
    report.append("|---|---|---|---|---|---|---|")
    for keyboard, burst in (("terminal", 8), ("terminal", 1), ("pipe", 8), ("pipe", 1)):
        print(f"== whole run, bursts of {burst}, keyboard a {keyboard}", file=sys.stderr)
        traced = whole_run(build, work, frame, burst, keyboard, True)
        plain = [whole_run(build, work, frame, burst, keyboard, False) for _ in range(runs)]
        calls = traced["calls"]
        report.append(f"| {'in bursts of 8' if burst == 8 else 'one by one'}, keyboard a {keyboard} "
                      f"| {sum(calls.values()) / len(frame):.2f} | {by_count(calls)} "
                      f"| {spread([r['cpu_ms'] for r in plain], 1)} "
                      f"| {spread([r['last_byte_to_ok_ms'] for r in plain], 2)} | {traced_latency(traced['traced_ms'])} "
                      f"| {spread([r['rss_kib'] for r in plain], 0)} |")
    for burst in simulator_bursts(build):
        print(f"== whole run, the simulator, bursts of {burst}", file=sys.stderr)
        calls, latency = simulator_run(build, work, burst)
        report.append(f"| {'in bursts of 8' if burst == 8 else 'one by one'} from tools/qrdsim, keyboard a "
                      f"terminal | {sum(calls.values()) / len(frame):.2f} | {by_count(calls)} | | "
                      f"| {traced_latency(latency)} | |")
    report.append(f"\nA C++ hello world built with the same flags: peak RSS "
                  f"{spread([measure(build, [str(build / 'bench' / 'hello')], work)[2] for _ in range(9)], 0)} KiB "
                  "(9 runs).")


# ---- the instruction budget ------------------------------------------------------


def budget_count(build, work):
    return callgrind(job(build, "lib", "append", BUDGET_RECORDS, "budget.dbf"), work)


def read_budget():
    for line in BUDGET_FILE.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            return int(line.replace(",", "").replace("_", ""))
    sys.exit(f"bench: no figure in {BUDGET_FILE}")


def bench_budget(build, work, record):
    count = budget_count(build, work)
    (work / "budget.dbf").unlink(missing_ok=True)
    if record:
        BUDGET_FILE.write_text(
            "# Instructions (callgrind, inside main) of `dbfbench lib append 20000`: create\n"
            "# a table with the cheque table's 21 fields, append 20,000 records, close.\n"
            f"# CI fails when a count exceeds this figure by more than {BUDGET_SLACK:.0%}. Record\n"
            "# it anew with `bench/run --record-budget` after a change meant to cost more.\n"
            f"{count}\n")
        print(f"recorded {count:,} instructions for {BUDGET_RECORDS:,} appends in {BUDGET_FILE}")
        return 0
    budget = read_budget()
    limit = budget * (1 + BUDGET_SLACK)
    change = count / budget - 1
    print(f"instructions for {BUDGET_RECORDS:,} appends: {count:,} (recorded {budget:,}, {change:+.1%}; "
          f"limit {limit:,.0f})")
    if count > limit:
        print(f"bench: over the instruction budget by {count / budget - 1:.1%}", file=sys.stderr)
        return 1
    if change < -BUDGET_SLACK:
        print("bench: well under the recorded figure; consider recording it anew", file=sys.stderr)
    return 0


# ---- the report -----------------------------------------------------------------


def machine(work):
    fstype = subprocess.run(["df", "--output=fstype", str(work)], capture_output=True, text=True).stdout.split()
    model = "unknown"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    where = f", tables on {fstype[-1]}" if fstype else ""
    return f"{os.cpu_count()} CPUs ({model}), Linux {os.uname().release}{where}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["all", "table", "run", "budget"])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--quick", action="store_true", help="few rounds: checks the harness, not the figures")
    parser.add_argument("--record", action="store_true", help="budget: record the count instead of checking it")
    parser.add_argument("--out", type=Path, help="also write the report here")
    args = parser.parse_args()
    build = args.build.resolve()
    work = build / "bench-work"
    work.mkdir(exist_ok=True)

    if args.what == "budget":
        return bench_budget(build, work, args.record)

    commit = subprocess.run(["git", "-C", str(HERE), "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    report = [f"## Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} at commit {commit}",
              f"\n{machine(work)}."]
    if args.what in ("all", "table"):
        bench_table(build, work, args.quick, report)
    if args.what in ("all", "run"):
        bench_run(build, work, args.quick, report)
    if args.what == "all":
        count = budget_count(build, work)
        report.append(f"\nInstruction budget: {count:,} instructions for {BUDGET_RECORDS:,} appends "
                      f"(recorded {read_budget():,}).")
    text = "\n".join(report) + "\n"
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
