#!/usr/bin/env python3
"""The idle wait of puxador.exe under Wine beside its yardstick.

  wine_idle.py --exe PUXADOR.EXE --anchor ANCHOR.EXE [--quick] [--out FILE]

Runs inside a session of scripts/wine-session (bench/run wine starts one):
COM1 is the session's link, made here to a pseudo-terminal this script
holds, so no serial device is ever opened. ANCHOR.EXE is
bench/idle_anchor_win32.c built with MinGW: one overlapped read on COM1 and
the console's input waited for together, a second at most at a time.

Rounds run puxador.exe and the yardstick in a shuffled order, each with a
terminal as its keyboard (its controlling one) and the pseudo-terminal as
its line; once it waits, its context switches (each a wake-up; under Wine
every request to the server is one) and its CPU time are read over a
stretch of seconds from /proc, summed over its threads; then ESC is written
and timed to the end of the process. Figures are medians with their range.
"""

import argparse
import fcntl
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty
from pathlib import Path

# The same reading and figures as the Linux waits' benchmark beside it.
from waits import read_until, spread

ROOT = Path(__file__).resolve().parent.parent
PROMPT_END = b"Aguardando Impressora...\r\n\r\n"
LINE = ["1", "9600", "n", "8", "1"]


def counters(pid):
    """Context switches and nanoseconds on a CPU, over every thread."""
    switches = cpu = 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(f"{task}/schedstat") as f:
                cpu += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return switches, cpu


def measure(exe, is_puxador, seconds):
    ports = Path(os.environ["PUXADOR_WINE_PORTS"])
    work = Path(tempfile.mkdtemp(prefix="puxador-wine-idle-"))
    line_master, line_slave = os.openpty()
    tty.setraw(line_slave)
    link = ports / "com1"
    if link.is_symlink():
        link.unlink()
    link.symlink_to(os.ttyname(line_slave))
    kbd_master, kbd_slave = os.openpty()
    env = dict(os.environ, PUXADOR_LOG_SOCKET=str(work / "no-log"))
    proc = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), str(exe), *(LINE if is_puxador else [])],
                            cwd=work, env=env, stdin=kbd_slave, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(kbd_slave)
    try:
        if is_puxador:
            read_until(proc.stdout.fileno(), PROMPT_END, timeout=30)
            time.sleep(1)  # well into the wait
        else:
            time.sleep(3)  # Wine's start
        s0, c0 = counters(proc.pid)
        t0 = time.perf_counter()
        time.sleep(seconds)
        s1, c1 = counters(proc.pid)
        t1 = time.perf_counter()
        sent = time.perf_counter()
        os.write(kbd_master, b"\x1b")
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            sys.exit("wine_idle: ESC did not end the program")
        esc = (time.perf_counter() - sent) * 1000
        return (s1 - s0) / (t1 - t0), 100 * (c1 - c0) / 1e9 / (t1 - t0), esc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        os.close(kbd_master)
        os.close(line_master)
        os.close(line_slave)
        link.unlink()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, type=Path)
    parser.add_argument("--anchor", required=True, type=Path)
    parser.add_argument("--quick", action="store_true", help="few rounds: checks the harness, not the figures")
    parser.add_argument("--out", type=Path, help="also write the report here")
    args = parser.parse_args()
    if "PUXADOR_WINE_PORTS" not in os.environ:
        sys.exit("wine_idle: run inside scripts/wine-session (bench/run wine)")
    rounds, seconds = (1, 3) if args.quick else (5, 8)
    rng = random.Random(20270102)
    results = {w: {"wakeups": [], "cpu": [], "esc": []} for w in ("puxador", "anchor")}
    for n in range(rounds):
        order = ["puxador", "anchor"]
        rng.shuffle(order)
        for which in order:
            print(f"== wine idle, round {n + 1}, {which}", file=sys.stderr)
            exe = args.exe if which == "puxador" else args.anchor
            wakeups, cpu, esc = measure(exe.resolve(), which == "puxador", seconds)
            results[which]["wakeups"].append(wakeups)
            results[which]["cpu"].append(cpu)
            results[which]["esc"].append(esc)
    wine = subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True, text=True).stdout.strip()
    report = [f"### The idle wait under Wine, measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}\n",
              f"{os.cpu_count()} CPUs, Linux {os.uname().release}, {wine}. {rounds} rounds of {seconds} s "
              "each, puxador.exe and bench/idle_anchor_win32.c (an overlapped read on COM1 and the console's "
              "input, waited for together a second at most at a time) in a shuffled order; the keyboard a "
              "terminal (the controlling one), the line a pseudo-terminal. Wake-ups are context switches of "
              "all the process's threads (/proc/PID/task/*/status), CPU from their schedstat; ESC is timed "
              "from the write to the end of the process (Wine's console and its exit included). Median "
              "(range). Goal: at most 2 wake-ups a second.\n",
              "| | wake-ups a second | CPU % of one core | ESC to the end, ms |", "|---|---|---|---|"]
    for which, label in (("puxador", "puxador.exe"), ("anchor", "idle_anchor_win32.exe")):
        r = results[which]
        report.append(f"| {label} | {spread(r['wakeups'])} | {spread(r['cpu'], 4)} | {spread(r['esc'])} |")
    text = "\n".join(report) + "\n"
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
