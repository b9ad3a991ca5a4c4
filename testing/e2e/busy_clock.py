"""Times a book script's stop from the side of its web process.

  busy_clock.py SESSION LOG PATTERN [TIMEOUT]

Reads the CPU time of every web process of session SESSION (the program's)
every 50 ms from /proc, and the log LOG, until a line after the log's
current end matches PATTERN. Prints, as JSON, `began`: when the process
that was busy as the line showed became busy (it spent a fifth of a core
over a second, and has not rested since, at a twentieth of one over a
second), `stopped`: when the line showed, in seconds from the start, and
`after`: stopped - began. A burst that ended in rest before (a page's
start) does not count. Exits 1 without a match in TIMEOUT
seconds (60 by default), or when no process was busy as the line showed.
"""
import json
import os
import re
import sys
import time

TICK = 0.05
# Busy from a fifth of a core over a second, which a spinner keeps on a
# machine loaded enough to give it no more, until it rests: a page at rest
# spends a few hundredths of one.
SPAN = 1.0
SHARE = 0.2
REST = 0.05


def web_processes(session):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            with open(f"/proc/{name}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2 :].split()
        if int(fields[3]) == session and comm.startswith("WebKitWebProces"):
            pids.append(int(name))
    return pids


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 2 :].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    session, log, pattern = int(sys.argv[1]), sys.argv[2], re.compile(sys.argv[3])
    timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    with open(log, errors="replace") as f:
        f.seek(0, os.SEEK_END)
        start = time.monotonic()
        history = {}  # pid -> [(time, cpu seconds)]
        streak = {}  # pid -> (busy since or None, last read)
        pending = ""
        while time.monotonic() - start < timeout:
            now = time.monotonic() - start
            for pid in web_processes(session):
                cpu = cpu_seconds(pid)
                if cpu is None:
                    continue
                samples = history.setdefault(pid, [])
                samples.append((now, cpu))
                while len(samples) > 2 and now - samples[1][0] >= SPAN:
                    samples.pop(0)
                first = samples[0]
                since = streak.get(pid, (None, now))[0]
                if now - first[0] >= SPAN:
                    share = (cpu - first[1]) / (now - first[0])
                    if share < REST:
                        since = None
                    elif since is None and share >= SHARE:
                        # From the reading before its CPU time first moved.
                        moved = next(i for i, (_, c) in enumerate(samples) if c > first[1])
                        since = samples[max(moved - 1, 0)][0]
                streak[pid] = (since, now)
            pending += f.read()
            lines = pending.split("\n")
            pending = lines.pop()
            if any(pattern.search(line) for line in lines):
                # The process stopped may be gone already: its last reading counts.
                busy = [since for since, read in streak.values() if since is not None and now - read < 0.5]
                if not busy:
                    print(json.dumps({"began": None, "stopped": round(now, 2)}))
                    return 1
                began = min(busy)
                print(json.dumps({"began": round(began, 2), "stopped": round(now, 2), "after": round(now - began, 2)}))
                return 0
            time.sleep(TICK)
    print(json.dumps({"began": None, "stopped": None}))
    return 1


if __name__ == "__main__":
    sys.exit(main())
