#!/usr/bin/env python3
"""The start and the waits of puxador beside their yardsticks.

  waits.py --build DIR [--quick] [--out FILE]

DIR is a Release build configured with -DPUXADOR_BENCH=ON and
-DPUXADOR_COM1_DEVICE=ports/com1 (bench/run makes it). Every port is a
pseudo-terminal this script holds, linked as ports/com1 in a fresh
directory; no serial device is ever opened.

  start   exec to the end of the prompt on standard output: puxador beside
          bench/prompt (a plain C program that writes the same text, then
          waits for standard input), on the machine as it is and loaded
          with processes holding many descriptors (bench/holder); ESC
          written as soon as the prompt is out, and at a random moment
          while the search for the port's other holders runs, to the end
          of the process; the CPU time of each run
  idle    wake-ups a second and CPU while waiting at the prompt, beside
          bench/idle_anchor (one poll with a one-second time-out, again and
          again), both with a terminal as keyboard and a pseudo-terminal as
          line; then ESC to the end of the process
  wine    (bench/wine_idle.py, inside a Wine session) the same for
          puxador.exe beside bench/idle_anchor_win32.c
  loss    the line hung up while waiting to the end of the process
  keys    from one traced session per burst size: key tests that asked the
          terminal, and foreground checks, per received byte

Rounds interleave puxador and its yardstick in a shuffled order; figures are
medians with their range over the rounds, ratios medians of the ratios
within a round.
"""

import argparse
import fcntl
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty
from pathlib import Path

# Whatever the caller's environment names, the program opens the links this
# script makes to pseudo-terminals, never a real port.
os.environ["PUXADOR_COM1"] = "ports/com1"
os.environ["PUXADOR_COM2"] = "ports/com2"

PROMPT_END = b"Aguardando Impressora...\n\n"
LINE = ["1", "9600", "n", "8", "1"]
LOADS = [("as it is", 0, 0), ("300 processes holding 200 descriptors each", 300, 200),
         # 19,900: a hard limit of 20,000 descriptors per process is common
         ("10 processes holding 19,900 descriptors each", 10, 19900)]


def spread(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


class Stage:
    """A fresh directory whose ports/com1 is a pseudo-terminal held here."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="puxador-waits-")
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.makedirs(os.path.join(self.dir, "ports"))
        os.symlink(os.ttyname(self.slave), os.path.join(self.dir, "ports", "com1"))
        # No system log for the benchmark's hundreds of runs: the line is lost.
        self.env = dict(os.environ, PUXADOR_LOG_SOCKET=os.path.join(self.dir, "ports", "no-log"))

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


def read_until(fd, mark, timeout=10):
    """Reads fd until mark has come; the perf_counter at which it had."""
    seen = b""
    deadline = time.perf_counter() + timeout
    while mark not in seen:
        left = deadline - time.perf_counter()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            sys.exit(f"waits: no {mark!r} in {seen!r}")
        chunk = os.read(fd, 4096)
        if not chunk:
            sys.exit(f"waits: output ended before {mark!r}: {seen!r}")
        seen += chunk
    return time.perf_counter()


def wait_exit(pid, timeout=10, rusage=False):
    """perf_counter when the process ended (it is reaped); with rusage also
    the seconds of CPU it used."""
    pidfd = os.pidfd_open(pid)
    try:
        if not select.select([pidfd], [], [], timeout)[0]:
            os.kill(pid, 9)
            sys.exit("waits: a process did not end")
        ended = time.perf_counter()
    finally:
        os.close(pidfd)
    _, _, usage = os.wait4(pid, 0)
    return (ended, usage.ru_utime + usage.ru_stime) if rusage else ended


# ---- the start ---------------------------------------------------------------


def start_once(build, which, esc_delay):
    """Milliseconds from exec to the prompt's end, from an ESC written
    esc_delay seconds after it to the end of the process, and the CPU time
    of the whole process (wait4)."""
    stage = Stage()
    out_r, out_w = os.pipe()
    in_r, in_w = os.pipe()
    argv = [str(build / "puxador"), *LINE] if which == "puxador" else [str(build / "bench" / "prompt"), "wait"]
    try:
        started = time.perf_counter()
        pid = spawn(argv, stage, in_r, out_w)
        os.close(out_w)
        os.close(in_r)
        prompted = read_until(out_r, PROMPT_END)
        if esc_delay > 0:
            time.sleep(esc_delay)
        sent = time.perf_counter()
        os.write(in_w, b"\x1b")
        ended, cpu = wait_exit(pid, rusage=True)
        return (prompted - started) * 1000, (ended - sent) * 1000, cpu * 1000
    finally:
        os.close(out_r)
        os.close(in_w)
        stage.close()


def spawn(argv, stage, stdin, stdout):
    """Starts argv in the stage's directory (posix_spawn, the cheapest way to
    start a process from here, has no directory of its own)."""
    here = os.getcwd()
    os.chdir(stage.dir)
    try:
        return os.posix_spawn(argv[0], argv, stage.env, file_actions=[
            (os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, stdout, 1),
            (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)])
    finally:
        os.chdir(here)


def load_machine(build, processes, descriptors):
    holders = []
    for _ in range(processes):
        p = subprocess.Popen([str(build / "bench" / "holder"), str(descriptors)], stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL)
        holders.append(p)
    for p in holders:
        if p.stdout.readline().strip() != b"ready":
            sys.exit("waits: a holder did not start")
    return holders


def unload(holders):
    for p in holders:
        p.kill()
    for p in holders:
        p.wait()
        p.stdout.close()


def bench_start(build, rounds, rng, report):
    report.append("\n### The start: exec to the end of the prompt, and ESC while the search runs\n")
    report.append(f"{rounds} rounds per load; in each, puxador and bench/prompt (which then waits for standard "
                  "input in one poll) twice each in a shuffled order: once with ESC written as soon as the "
                  "prompt is out, once with ESC written at a random moment 0-300 ms after it, while the search "
                  "for the port's other holders runs. Milliseconds, median (range); both started the same way "
                  "(posix_spawn from the runner), so the runner's share is in both. CPU: the whole process "
                  "(wait4), median (highest). Goals: the start at most 2 × the plain C program, and ESC ending "
                  "the run within 1 ms, whatever the machine holds; the search's cost bounded.\n")
    report.append("| machine | puxador to prompt, ms | prompt (C), ms | ÷ C | ESC right after the prompt: "
                  "puxador / C, ms | ESC at a random moment: puxador / C, ms | CPU of a run, puxador / C, ms |")
    report.append("|---|---|---|---|---|---|---|")
    for label, processes, descriptors in LOADS:
        print(f"== start, machine {label}", file=sys.stderr)
        holders = load_machine(build, processes, descriptors)
        try:
            r = {w: {"prompt": [], "esc0": [], "esc": [], "cpu": []} for w in ("puxador", "prompt")}
            for _ in range(rounds):
                jobs = [(w, d) for w in ("puxador", "prompt") for d in (0, 1)]
                rng.shuffle(jobs)
                for which, random_moment in jobs:
                    delay = rng.uniform(0, 0.3) if random_moment else 0
                    ms, esc, cpu = start_once(build, which, delay)
                    r[which]["prompt"].append(ms)
                    r[which]["esc" if random_moment else "esc0"].append(esc)
                    r[which]["cpu"].append(cpu)
        finally:
            unload(holders)
        ratio = statistics.median(a / b for a, b in zip(r["puxador"]["prompt"], r["prompt"]["prompt"]))

        def pair(key):
            return f"{spread(r['puxador'][key])} / {spread(r['prompt'][key])}"

        cpu = (f"{statistics.median(r['puxador']['cpu']):.1f} ({max(r['puxador']['cpu']):.1f}) / "
               f"{statistics.median(r['prompt']['cpu']):.1f} ({max(r['prompt']['cpu']):.1f})")
        report.append(f"| {label} | {spread(r['puxador']['prompt'])} | {spread(r['prompt']['prompt'])} | "
                      f"{ratio:.2f} {'met' if ratio <= 2 else 'NOT met'} | {pair('esc0')} | {pair('esc')} | {cpu} |")


# ---- the idle wait -----------------------------------------------------------


class Waiting:
    """puxador waiting at its prompt, or the yardstick, with a terminal as
    keyboard (its controlling terminal, as a shell's foreground job has it)
    and the stage's pseudo-terminal as line."""

    def __init__(self, build, which):
        self.stage = Stage()
        self.kbd_master, kbd_slave = os.openpty()
        line = os.open(os.ttyname(self.stage.slave), os.O_RDWR | os.O_NOCTTY)
        if which == "puxador":
            argv = [str(build / "puxador"), *LINE]
            pass_fds = ()
        else:
            argv = [str(build / "bench" / "idle_anchor")]
            pass_fds = (3, line)  # the child's 3 becomes the line before anything is closed
            tty.setcbreak(kbd_slave)  # a key is input at once, as puxador sets its keyboard

        def as_foreground_job():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if which != "puxador":
                os.dup2(line, 3)

        self.proc = subprocess.Popen(argv, cwd=self.stage.dir, env=self.stage.env, stdin=kbd_slave,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, pass_fds=pass_fds,
                                     start_new_session=True, preexec_fn=as_foreground_job)
        os.close(line)
        os.close(kbd_slave)
        if which == "puxador":
            read_until(self.proc.stdout.fileno(), PROMPT_END)
            for _ in range(400):  # key mode once the keyboard has been asked
                if not termios.tcgetattr(self.kbd_master)[3] & termios.ICANON:
                    break
                time.sleep(0.005)
        time.sleep(0.3)  # well into the wait

    def counters(self):
        """Context switches (each a wake-up) and nanoseconds on a CPU."""
        switches = 0
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        with open(f"/proc/{self.proc.pid}/schedstat") as f:
            cpu = int(f.read().split()[0])
        return switches, cpu

    def press_esc(self):
        sent = time.perf_counter()
        os.write(self.kbd_master, b"\x1b")
        return (wait_exit(self.proc.pid) - sent) * 1000

    def hang_up(self):
        sent = time.perf_counter()
        self.stage.hang_up()
        return (wait_exit(self.proc.pid) - sent) * 1000

    def close(self):
        if self.proc.returncode is None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        os.close(self.kbd_master)
        self.stage.close()


def bench_idle(build, rounds, seconds, rng, report):
    print("== idle wait", file=sys.stderr)
    results = {w: {"wakeups": [], "cpu": [], "esc": [], "loss": []} for w in ("puxador", "anchor")}
    for _ in range(rounds):
        order = ["puxador", "anchor"]
        rng.shuffle(order)
        for which in order:
            run = Waiting(build, which)
            try:
                s0, c0 = run.counters()
                t0 = time.perf_counter()
                time.sleep(seconds)
                s1, c1 = run.counters()
                t1 = time.perf_counter()
                results[which]["wakeups"].append((s1 - s0) / (t1 - t0))
                results[which]["cpu"].append(100 * (c1 - c0) / 1e9 / (t1 - t0))
                results[which]["esc"].append(run.press_esc())
            finally:
                run.close()
        for which in order:
            run = Waiting(build, which)
            try:
                results[which]["loss"].append(run.hang_up())
            finally:
                run.close()
    report.append("\n### The idle wait at the prompt\n")
    report.append(f"{rounds} rounds of {seconds:.0f} s each, puxador and bench/idle_anchor (a poll with a "
                  "1 s time-out) in a shuffled order; the keyboard a terminal (the controlling one), the line "
                  "a pseudo-terminal. Wake-ups are context switches (/proc/PID/status), CPU from "
                  "/proc/PID/schedstat; ESC and the hang-up are timed from the write or the close to the end "
                  "of the process (pidfd). Median (range). Goals: at most 2 wake-ups a second, ESC within "
                  "1 ms, the line's loss within 1 s.\n")
    report.append("| | wake-ups a second | CPU % of one core | ESC to the end, ms | hang-up to the end, ms |")
    report.append("|---|---|---|---|---|")
    for which, label in (("puxador", "puxador"), ("anchor", "poll, 1 s time-out")):
        r = results[which]
        report.append(f"| {label} | {spread(r['wakeups'])} | {spread(r['cpu'], 4)} | {spread(r['esc'])} "
                      f"| {spread(r['loss'])} |")


# ---- key tests and foreground checks per byte --------------------------------

KEY_POLL = re.compile(r"poll\(\[\{fd=0, events=POLLIN\}\], 1, 0\)")
FOREGROUND = re.compile(r"ioctl\(0, TIOCGPGRP")


def traced_session(build, burst):
    """One 390-cheque session from the simulator under strace, keyboard a
    terminal: the counts of key tests that asked the terminal and of
    foreground checks, and the bytes of the frame."""
    work = Path(tempfile.mkdtemp(prefix="puxador-keys-"))
    try:
        (work / "ports").mkdir()
        sim = subprocess.Popen([str(build / "tools" / "qrdsim"), "--pty", "--link", "ports/com1", "--baud", "9600",
                                "--random", "390", "--seed", "1", "--burst", str(burst), "--wait", "20000"],
                               cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        sim.stdout.readline()
        kbd_master, kbd_slave = os.openpty()
        trace = work / "trace"
        env = dict(os.environ, PUXADOR_LOG_SOCKET=str(work / "ports" / "no-log"))
        done = subprocess.run(["strace", "-f", "-qq", "-o", str(trace), str(build / "puxador"), *LINE], cwd=work,
                              env=env, stdin=kbd_slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=60, start_new_session=True,
                              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(kbd_slave)
        os.close(kbd_master)
        sim.wait(30)
        sim.stdout.close()
        if b"\nOK\n" not in done.stdout:
            sys.exit("waits: the traced session did not end in OK")
        text = trace.read_text(errors="replace")
        return len(KEY_POLL.findall(text)), len(FOREGROUND.findall(text)), 1 + 2 + 390 * 15 + 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_keys(build, report):
    report.append("\n### Key tests and foreground checks while a report arrives\n")
    report.append("One traced session each (strace -f), 390 cheques at 9600 baud from tools/qrdsim, the "
                  "keyboard a terminal that is the controlling one. The transfer tests for a key about "
                  "twice per payload byte (before a byte it waited for, and after each byte); a key test "
                  "that asks the terminal is a poll of standard input alone, a foreground check an "
                  "ioctl TIOCGPGRP. Without the window in which a wait's finding of no key stands, each "
                  "key test would be a poll; without the kept foreground answer, each wait and key test "
                  "would ask TIOCGPGRP.\n")
    report.append("| bytes arrive | bytes | key tests that asked the terminal, per byte | "
                  "foreground checks, per byte |")
    report.append("|---|---|---|---|")
    for burst in (8, 1):
        print(f"== keys, bursts of {burst}", file=sys.stderr)
        polls, foreground, size = traced_session(build, burst)
        report.append(f"| {'in bursts of 8' if burst == 8 else 'one by one'} | {size:,} | "
                      f"{polls / size:.4f} ({polls}) | {foreground / size:.4f} ({foreground}) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--quick", action="store_true", help="few rounds: checks the harness, not the figures")
    parser.add_argument("--out", type=Path, help="also write the report here")
    args = parser.parse_args()
    build = args.build.resolve()
    rng = random.Random(20261225)
    commit = subprocess.run(["git", "-C", str(Path(__file__).parent), "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    report = [f"## The start and the waits, measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} "
              f"at commit {commit}", f"\n{os.cpu_count()} CPUs, Linux {os.uname().release}."]
    bench_start(build, 3 if args.quick else 21, rng, report)
    bench_idle(build, 1 if args.quick else 3, 2 if args.quick else 10, rng, report)
    bench_keys(build, report)
    text = "\n".join(report) + "\n"
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
