"""A long scan of an event file runs without the interpreter's lock and
takes it back only now and then (for the handlers of signals), not after
every block it reads. While another thread runs Python code, as the
imports of a command do beside its reading, taking the lock back waits for
that thread to let go of it, a switch interval: a scan that took it back at
every block would wait at every block."""
from __future__ import absolute_import, division, print_function

import contextlib
import os
import sys
import threading
import time

import pytest

from log import runlog

pytestmark = pytest.mark.skipif(
    sys.version_info[0] < 3,
    reason="needs Python 3's switch interval, how long a thread keeps the lock from one that asks")

# How long the thread running Python code keeps the lock once another asks:
# long beside the time of a block (a few milliseconds), so that the waits
# stand out from the scan's own time.
SWITCH_SECONDS = 0.25
# A scan's turns with the lock come 20 ms of scanning apart, and twice as
# far apart after each turn that had to wait, up to 160 ms: fewer than one
# every 40 ms of scanning, and a few more at the start and the end.
TURN_SECONDS = 0.04


@contextlib.contextmanager
def python_code_running():
    """A thread running Python code all along, under a switch interval of
    SWITCH_SECONDS."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(SWITCH_SECONDS)
    running = [True]

    def spin():
        while running[0]:
            pass

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        yield
    finally:
        running[0] = False
        spinner.join()
        sys.setswitchinterval(previous)


def scan_event_file(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        runlog.EventReader().scan(fd, 0, True, 1, 1)
    finally:
        os.close(fd)


def seconds_of(path):
    started = time.time()
    scan_event_file(path)
    return time.time() - started


@pytest.mark.heavy
def test_a_long_scan_takes_the_lock_back_only_now_and_then(long_event_file):
    scan_event_file(long_event_file)  # the file in the page cache
    alone = min(seconds_of(long_event_file) for _ in range(2))
    with python_code_running():
        beside = seconds_of(long_event_file)
    # Each time the scan took the lock back it waited about SWITCH_SECONDS.
    takings = (beside - alone) / SWITCH_SECONDS
    assert takings <= 2 + alone / TURN_SECONDS, (alone, beside)
