#!/usr/bin/env python3
"""kill -9 at random moments of a restore, each followed by a start.

    restore_kill_test.py BQ_INVOKE ROUNDS [SEED]

A library whose books the archive replaces (older rows, other bytes) is
restored through bq-invoke; the process is killed with SIGKILL after a
random delay within the time an uninterrupted restore takes (three in four
after the start-up, within the restore itself), then bq-invoke
starts once without a command. After that start the library must be either
exactly as before or exactly as after an uninterrupted restore, with no
staging directory and no database copy left.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import library_archive as la  # noqa: E402

BOOKS = 120


def restore_call(bq_invoke, data_dir, archive):
    return [bq_invoke, "--data-dir", data_dir, "restore_app_data",
            '{"inputPath": "%s"}' % archive]


def leftovers(data_dir):
    found = []
    if os.path.exists(os.path.join(data_dir, "restore-staging")):
        found.append("restore-staging")
    tmp = os.path.join(data_dir, "tmp")
    if os.path.isdir(tmp):
        found += [n for n in os.listdir(tmp) if n.startswith("brindlequay-restore-")]
    return found


def main():
    bq_invoke, rounds = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else None)
    work = tempfile.mkdtemp(prefix="restore-kill-")
    try:
        source = os.path.join(work, "source")
        la.set_up(bq_invoke, source)
        la.add_books(source, [("book-%03d" % i, "Archive %d" % i, 500,
                               os.urandom(48 << 10), os.urandom(8 << 10))
                              for i in range(BOOKS)])
        archive = os.path.join(work, "archive.zip")
        la.write_archive(source, archive)

        pristine = os.path.join(work, "pristine")
        la.set_up(bq_invoke, pristine)
        # Older rows of the same books: the archive's files go over these.
        la.add_books(pristine, [("book-%03d" % i, "Own %d" % i, 100,
                                 b"own source %d" % i, b"own cover %d" % i)
                                for i in range(0, BOOKS, 2)])
        before = la.library_state(pristine)

        done = os.path.join(work, "done")
        shutil.copytree(pristine, done)
        started = time.monotonic()
        subprocess.run(restore_call(bq_invoke, done, archive), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        duration = time.monotonic() - started
        after = la.library_state(done)
        # The moments of interest lie after the start-up: most kills land in
        # the restore itself.
        started = time.monotonic()
        la.set_up(bq_invoke, os.path.join(work, "idle"))
        start_up = time.monotonic() - started
        assert after != before, "the restore changed nothing"

        outcomes = {"before": 0, "after": 0}
        for n in range(rounds):
            target = os.path.join(work, "round")
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(pristine, target)
            delay = rng.uniform(0.0, start_up) if n % 4 == 0 else rng.uniform(start_up, duration)
            proc = subprocess.Popen(restore_call(bq_invoke, target, archive),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            la.set_up(bq_invoke, target)  # the start that recovers
            state = la.library_state(target)
            left = leftovers(target)
            if left:
                print("round %d (%.3fs): left %s" % (n, delay, left))
                return 1
            if state == before:
                outcomes["before"] += 1
            elif state == after:
                outcomes["after"] += 1
            else:
                print("round %d (%.3fs): the library is half restored" % (n, delay))
                return 1
        print("%d rounds within %.2fs: %d as before, %d restored" %
              (rounds, duration, outcomes["before"], outcomes["after"]))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
