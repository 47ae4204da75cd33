#!/usr/bin/env python3
"""Counts the system calls puxador makes to receive one report: from the
write of the prompt to the write of "Gerando arquivo QRDOUT.DBF...", under
strace, with the simulated machine sending a whole report at line speed.

Usage: scripts/measure_reception.py <build dir> [cheques] [bursts...]

The build must have its ports on relative paths (configured with
-DPUXADOR_COM1_DEVICE=ports/com1): each run gets a fresh directory in which
the simulator links ports/com1 to a pseudo-terminal of its own, so no real
serial port is ever opened. Standard input is a second pseudo-terminal,
the program's controlling terminal, as a shell's foreground job has it,
and then /dev/null.
A build without sanitizers gives the figures of the shipped program.

For each burst size (default: 8 and 1; the simulator hands over that many
bytes at a time, as a UART's FIFO does) it prints the calls per received
byte and a count by kind. Goals at 9600 baud: at most 0.5 calls per byte in
bursts of 8, at most 2 one by one, and no TIOCGICOUNT per byte. Exits 1
when a goal is missed.
"""

import collections
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import termios

# Whatever the caller's environment names, the program opens the links this
# script makes to pseudo-terminals, never a real port.
os.environ["PUXADOR_COM1"] = "ports/com1"
os.environ["PUXADOR_COM2"] = "ports/com2"

GOALS = {8: 0.5, 1: 2.0}
PROMPT_START = "Ligue a QRD"
EXPORT_START = "Gerando arquivo QRDOUT.DBF"
CALL = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\((.*)$")


def frame_bytes(simulator, cheques):
    out = subprocess.run([simulator, "--random", str(cheques), "--print"], check=True,
                         capture_output=True, text=True).stdout
    return len(out.split())


def run_once(build, cheques, burst, stdin_kind):
    program = os.path.join(build, "puxador")
    simulator = os.path.join(build, "tools", "qrdsim")
    with tempfile.TemporaryDirectory(prefix="puxador-reception-") as work:
        sim = subprocess.Popen(
            [simulator, "--random", str(cheques), "--pty", "--link", "ports/com1",
             "--baud", "9600", "--burst", str(burst)],
            cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            sim.stdout.readline()  # the slave's path: the link exists now
            if stdin_kind == "pty":
                kbd_master, kbd_slave = os.openpty()

                def take_terminal():
                    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            else:
                kbd_master, kbd_slave = None, os.open(os.devnull, os.O_RDONLY)
                take_terminal = None

            trace = os.path.join(work, "trace")
            prog = subprocess.run(
                ["strace", "-qq", "-o", trace, "-s", "64", program, "1", "9600", "n", "8", "1"],
                cwd=work, stdin=kbd_slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                start_new_session=True, preexec_fn=take_terminal, timeout=120)
            os.close(kbd_slave)
            if kbd_master is not None:
                os.close(kbd_master)
            if b"OK" not in prog.stdout:
                raise RuntimeError("the run did not succeed: %r %r" % (prog.stdout[-200:], prog.stderr[-400:]))
            sim.wait(timeout=30)
            with open(trace) as f:
                lines = f.read().splitlines()
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.wait()
            sim.stdout.close()
            sim.stderr.close()
    counting = False
    counts = collections.Counter()
    for line in lines:
        m = CALL.match(line)
        if not m:
            continue
        name, rest = m.groups()
        if name == "write" and rest.startswith("1,"):
            if PROMPT_START in rest:
                counting = True
                continue
            if EXPORT_START in rest:
                break
        if counting:
            key = name
            if name == "ioctl":
                key = "ioctl " + rest.split(",")[1].strip().split(" ")[0].rstrip(")")
            counts[key] += 1
    return counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    cheques = int(sys.argv[2]) if len(sys.argv) > 2 else 390
    bursts = [int(b) for b in sys.argv[3:]] or [8, 1]
    received = frame_bytes(os.path.join(build, "tools", "qrdsim"), cheques)
    failed = False
    for stdin_kind, burst in [(k, b) for k in ("pty", "null") for b in bursts]:
        counts = run_once(build, cheques, burst, stdin_kind)
        total = sum(counts.values())
        per_byte = total / received
        goal = GOALS.get(burst)
        verdict = ""
        if goal is not None:
            verdict = "ok" if per_byte <= goal else "MISSED (goal %.1f)" % goal
            failed |= per_byte > goal
        icount = counts.get("ioctl TIOCGICOUNT", 0)
        print("stdin %s, burst %d: %d calls for %d bytes = %.3f per byte %s" % (
            stdin_kind, burst, total, received, per_byte, verdict))
        print("  " + ", ".join("%s %d" % kv for kv in counts.most_common()))
        if icount * 4 > received:
            print("  TIOCGICOUNT asked %d times for %d bytes" % (icount, received))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
