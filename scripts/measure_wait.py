#!/usr/bin/env python3
"""Measures how puxador waits for the machine: CPU while idle, how soon ESC
ends the wait, and how soon the first bytes of a frame are acted on.

Usage: scripts/measure_wait.py <build dir> [seconds of CPU sampling]

The build must have its ports on relative paths (configured with
-DPUXADOR_COM1_DEVICE=ports/com1): each run gets a fresh directory in which
ports/com1 is a link to a pseudo-terminal this script holds, so no real
serial port is ever opened. Standard input is a second pseudo-terminal,
made the program's controlling terminal (as a shell's foreground job has
it), or /dev/null.

Goals: under 1 % of one core while waiting, ESC seen within 50 ms, the
first byte acted on within 10 ms. Exits 1 when a goal is missed.
"""

import fcntl
import os
import re
import select
import statistics
import subprocess
import sys
import tempfile
import termios
import time

# Whatever the caller's environment names, the program opens the links this
# script makes to pseudo-terminals, never a real port.
os.environ["PUXADOR_COM1"] = "ports/com1"
os.environ["PUXADOR_COM2"] = "ports/com2"

CPU_GOAL_PERCENT = 1.0
ESC_GOAL_MS = 50.0
FIRST_BYTE_GOAL_MS = 10.0
BAD_CHECKSUM_FRAME = bytes([0x55, 0x00, 0x00, 0x01])  # empty payload, checksum 1
PROMPT_END = b"Aguardando Impressora"
LATENCY_RUNS = 7


def configured_device(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    with open(cache) as f:
        for line in f:
            m = re.match(r"PUXADOR_COM1_DEVICE:\w+=(.*)$", line.strip())
            if m:
                return m.group(1)
    return None


class Run:
    """One puxador process with its port on a pty and its stdin on a pty
    (or /dev/null), in a fresh directory."""

    def __init__(self, binary, device, stdin_kind):
        self.dir = tempfile.TemporaryDirectory(prefix="puxador-wait-")
        self.port_master, port_slave = os.openpty()
        self.port_slave_fd = port_slave  # kept open: the pty outlives the program
        link = os.path.join(self.dir.name, device)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(os.ttyname(port_slave), link)
        self.kbd_master = None
        preexec = None
        if stdin_kind == "pty":
            self.kbd_master, kbd_slave = os.openpty()
            stdin = kbd_slave

            def preexec():
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        else:
            stdin = open(os.devnull, "rb")
        self.proc = subprocess.Popen(
            [binary, "1", "9600", "n", "8", "1"], cwd=self.dir.name,
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=preexec)
        if stdin_kind == "pty":
            os.close(kbd_slave)
        else:
            stdin.close()
        self.pidfd = os.pidfd_open(self.proc.pid)
        self.out = b""

    def read_until(self, needle, timeout):
        """Reads stdout until needle appears; the time it appeared, or None."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while needle not in self.out:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                return None
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            self.out += chunk
        return time.monotonic()

    def wait_ready(self):
        if self.read_until(PROMPT_END, 10) is None:
            raise RuntimeError("no prompt; output so far: %r" % self.out)
        if self.kbd_master is not None:
            # The keyboard is in key mode once the program has polled it.
            for _ in range(200):
                if not termios.tcgetattr(self.kbd_master)[3] & termios.ICANON:
                    break
                time.sleep(0.005)
            else:
                raise RuntimeError("keyboard never left line mode")
        time.sleep(0.2)  # well into the idle wait

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def cpu_ns(self):
        """Time on a CPU in nanoseconds (finer than the ticks), or None."""
        try:
            with open("/proc/%d/schedstat" % self.proc.pid) as f:
                return int(f.read().split()[0])
        except OSError:
            return None

    def wait_exit(self, timeout):
        """Time at which the process ended, or None."""
        p = select.poll()
        p.register(self.pidfd, select.POLLIN)
        if not p.poll(timeout * 1000):
            return None
        return time.monotonic()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        for fd in (self.pidfd, self.port_master, self.port_slave_fd, self.kbd_master):
            if fd is not None:
                os.close(fd)
        self.dir.cleanup()


def measure_cpu(binary, device, stdin_kind, seconds):
    run = Run(binary, device, stdin_kind)
    try:
        run.wait_ready()
        hz = os.sysconf("SC_CLK_TCK")
        t0, c0, n0 = time.monotonic(), run.cpu_ticks(), run.cpu_ns()
        time.sleep(seconds)
        t1, c1, n1 = time.monotonic(), run.cpu_ticks(), run.cpu_ns()
        if run.proc.poll() is not None:
            raise RuntimeError("program ended while waiting: %r" % run.out)
        ticks = 100.0 * (c1 - c0) / hz / (t1 - t0)
        fine = None if n0 is None else 100.0 * (n1 - n0) / 1e9 / (t1 - t0)
        return ticks, fine
    finally:
        run.close()


def measure_esc(binary, device):
    run = Run(binary, device, "pty")
    try:
        run.wait_ready()
        start = time.monotonic()
        os.write(run.kbd_master, b"\x1b")
        end = run.wait_exit(5)
        if end is None:
            raise RuntimeError("ESC did not end the program")
        return 1000.0 * (end - start)
    finally:
        run.close()


def measure_first_byte(binary, device, stdin_kind):
    run = Run(binary, device, stdin_kind)
    try:
        run.wait_ready()
        start = time.monotonic()
        os.write(run.port_master, BAD_CHECKSUM_FRAME)
        printed = run.read_until(b"Erro: checksum", 5)
        ended = run.wait_exit(5)
        if printed is None or ended is None:
            raise RuntimeError("no checksum error; output: %r" % run.out)
        return 1000.0 * (printed - start), 1000.0 * (ended - start)
    finally:
        run.close()


def summary(values):
    return "median %.2f, min %.2f, max %.2f (%d runs)" % (
        statistics.median(values), min(values), max(values), len(values))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    binary = os.path.abspath(os.path.join(build_dir, "puxador"))
    device = configured_device(build_dir)
    if not device or os.path.isabs(device) or device.startswith(".."):
        sys.exit("refusing: %s has COM1 on %r; configure it with "
                 "-DPUXADOR_COM1_DEVICE=ports/com1" % (build_dir, device))

    ok = True
    for kind in ("pty", "/dev/null"):
        ticks, fine = measure_cpu(binary, device, kind, seconds)
        good = ticks < CPU_GOAL_PERCENT
        ok &= good
        detail = "" if fine is None else " (schedstat: %.3f %%)" % fine
        print("CPU while waiting, stdin %-9s: %.2f %% of one core over %.0f s from /proc/<pid>/stat%s"
              " (goal < %.0f %%) %s" % (kind, ticks, seconds, detail, CPU_GOAL_PERCENT,
                                       "ok" if good else "MISSED"))

    esc = [measure_esc(binary, device) for _ in range(LATENCY_RUNS)]
    good = max(esc) < ESC_GOAL_MS
    ok &= good
    print("ESC to exit: %s ms (goal < %.0f ms) %s" % (summary(esc), ESC_GOAL_MS, "ok" if good else "MISSED"))

    for kind in ("pty", "/dev/null"):
        runs = [measure_first_byte(binary, device, kind) for _ in range(LATENCY_RUNS)]
        printed = [r[0] for r in runs]
        ended = [r[1] for r in runs]
        good = max(printed) < FIRST_BYTE_GOAL_MS
        ok &= good
        print("Frame to \"Erro: checksum\", stdin %-9s: %s ms; to exit: %s ms (goal < %.0f ms) %s"
              % (kind, summary(printed), summary(ended), FIRST_BYTE_GOAL_MS, "ok" if good else "MISSED"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
