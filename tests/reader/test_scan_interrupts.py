"""Ctrl-C in the middle of a long scan: the scan ends within a fraction of a
second, long before the end of the log, with KeyboardInterrupt; what was
read is dropped, and the Reader, runs.read and a Follower read the log
again as if nothing had happened. An event file's scan ends as soon, and
its EventReader, which cannot tell what it took, refuses to scan on."""
from __future__ import absolute_import, division, print_function

import contextlib
import os
import shutil
import signal
import threading
import time

import pandas
import pytest

from log import runlog, runs

from support import runs_fuzzing

LONG_LOG_SIZE = runs_fuzzing.LONG_LOG_SIZE
# Ctrl-C once the scan has read this much.
SIGNAL_AFTER = 32 << 20



def bytes_read():
    """What this process has read so far, every thread together."""
    with open('/proc/self/io') as io:
        for line in io:
            if line.startswith('rchar:'):
                return int(line.split()[1])


def thread_count():
    return len(os.listdir('/proc/self/task'))


@contextlib.contextmanager
def ctrl_c_after_reading(count):
    """Sends this process SIGINT once it has read `count` bytes more (from a
    thread of its own, while the main thread scans), under the handler that
    raises KeyboardInterrupt (the tests may run with SIGINT ignored).
    Yields the times the signal was sent at, for the caller to look at
    afterwards."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    start = bytes_read()
    sent = []

    def send():
        deadline = time.time() + 30
        while bytes_read() < start + count and time.time() < deadline:
            time.sleep(0.0002)
        sent.append(time.time())
        os.kill(os.getpid(), signal.SIGINT)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        yield sent
    finally:
        sender.join()
        # A signal that came after all is handled before the old handler returns.
        try:
            time.sleep(0.01)
        except KeyboardInterrupt:
            pass
        signal.signal(signal.SIGINT, previous)


def scan(reader, path, offset=0, threads=0):
    fd = os.open(path, os.O_RDONLY)
    try:
        return reader.scan(fd, offset, True, threads)
    finally:
        os.close(fd)


def rows(result):
    return [[(names, bytes(bytearray(part))) for names, part in table] for table in (result.train, result.test)]


@pytest.mark.parametrize('threads', [0, 1])
def test_ctrl_c_ends_a_long_scan_soon_and_the_reader_reads_again_from_the_start(long_log, threads):
    reader = runlog.Reader()
    before = bytes_read()
    threads_before = thread_count()
    with ctrl_c_after_reading(SIGNAL_AFTER) as sent:
        with pytest.raises(KeyboardInterrupt):
            scan(reader, long_log, threads=threads)
        interrupted = time.time()
    # The parsing threads have stopped and were joined (and so was the
    # sender of the signal).
    assert thread_count() == threads_before
    assert interrupted - sent[0] < 0.5
    # Before the end: the scan stopped, it did not read on. (Several
    # threads read gigabytes a second: the end is not far.)
    assert bytes_read() - before < LONG_LOG_SIZE
    # The Reader went past where it was asked to start: it starts over.
    with pytest.raises(ValueError, match='from offset 0'):
        scan(reader, long_log, offset=1000, threads=threads)
    again = scan(reader, long_log, threads=threads)
    whole = scan(runlog.Reader(), long_log, threads=threads)
    assert again[:3] == whole[:3] and again[5:] == whole[5:]
    assert rows(again) == rows(whole)


def test_ctrl_c_in_runs_read_and_in_a_follower_poll(long_log, tmpdir):
    with ctrl_c_after_reading(SIGNAL_AFTER) as sent:
        with pytest.raises(KeyboardInterrupt):
            runs.read(long_log)
        interrupted = time.time()
    assert interrupted - sent[0] < 0.5
    whole = runs.read(long_log)
    # A Follower whose poll is cut short: the next poll gives all that the
    # log holds, as a restart once rows went out before.
    follow = str(tmpdir.join('follow.log'))
    with open(long_log, 'rb') as source:
        with open(follow, 'wb') as log_file:
            log_file.write(source.read(1 << 20))
        follower = runs.Follower(follow)
        first = follower.poll()
        assert 0 < len(first.train) < len(whole.train)
        with open(follow, 'ab') as log_file:
            shutil.copyfileobj(source, log_file, 8 << 20)
    with ctrl_c_after_reading(SIGNAL_AFTER):
        with pytest.raises(KeyboardInterrupt):
            follower.poll()
    update = follower.poll()
    assert update.restarted
    expected = runs.Follower(follow).poll()
    pandas.testing.assert_frame_equal(update.train, expected.train)
    pandas.testing.assert_frame_equal(update.test, expected.test)
    assert follower.poll().train.empty


@pytest.mark.parametrize('threads', [0, 1])
def test_ctrl_c_ends_a_long_event_file_scan_soon(long_event_file, threads):
    reader = runlog.EventReader()
    before = bytes_read()
    threads_before = thread_count()
    fd = os.open(long_event_file, os.O_RDONLY)
    try:
        with ctrl_c_after_reading(SIGNAL_AFTER) as sent:
            with pytest.raises(KeyboardInterrupt):
                reader.scan(fd, 0, True, 1, threads)
            interrupted = time.time()
        assert thread_count() == threads_before
        assert interrupted - sent[0] < 0.5
        assert bytes_read() - before < os.path.getsize(long_event_file)
        with pytest.raises(RuntimeError, match='stopped in the middle of a scan'):
            reader.scan(fd, 0, True, 1, threads)
        whole = runlog.EventReader().scan(fd, 0, True, 1, threads)
    finally:
        os.close(fd)
    assert whole.end == os.path.getsize(long_event_file) and whole.problem is None
