"""The run-log reader's extension leaks nothing: reference counts of its
types, the objects the collector tracks and the resident memory stay put
over a few thousand calls, on good input and on the error paths."""
from __future__ import absolute_import, division, print_function

import os

import numpy
import pytest

from support import leak_check
from support.console_logs import parsed_log_path, raw_log_path
from log import runlog

ROUNDS = 2000


def assert_no_leak(call, watched):
    """Nothing grows with the rounds. A leak of one object a call would add
    ROUNDS tracked objects; a few come and go with the interpreter's own
    caches (3.13 keeps one more after the first rounds)."""
    watched = leak_check.countable(watched)
    count_changes, tracked, resident = leak_check.growth(call, watched, ROUNDS, warmup=50)
    assert list(count_changes) == [0] * len(watched)
    assert tracked < 10
    # Under ASan what the rounds free (a scan's 1 MiB buffer among it) stays
    # resident in its quarantine, up to 256 MiB: memory is compared outside.
    if not leak_check.under_address_sanitizer() and resident > leak_check.RESIDENT_NOISE:
        # Once in many runs on a busy machine the rounds touch a fresh arena
        # or two beyond the noise; a leak grows again with the next rounds.
        _, _, resident = leak_check.growth(call, watched, ROUNDS)
        assert resident <= leak_check.RESIDENT_NOISE


def scan_whole(path, finish=True):
    fd = os.open(path, os.O_RDONLY)
    try:
        return runlog.Reader().scan(fd, 0, finish)
    finally:
        os.close(fd)


def bad_parsed_log(tmpdir):
    path = str(tmpdir.join('bad.log.train'))
    with open(path, 'wb') as log_file:
        log_file.write(b'NumIters,loss\n0,1\n10,\xaa\n')
    return path


@pytest.mark.parametrize('make_path, finish', [
    # Rows enough (400 of 7 values) that a leaked table shows in the
    # resident memory; the types' own counts do not move with instances.
    (lambda tmpdir: raw_log_path('four-outputs-midnight'), True),
    (lambda tmpdir: raw_log_path('four-outputs-midnight'), False),
    (lambda tmpdir: parsed_log_path('mnist-lenet'), True),
    (bad_parsed_log, True),
])
def test_scans_leak_nothing(tmpdir, make_path, finish):
    path = make_path(tmpdir)
    assert_no_leak(lambda: scan_whole(path, finish), [runlog.Reader, runlog.RowBuffer, path])


def test_writing_tables_leaks_nothing_on_success_and_failure(tmpdir):
    names, rows = scan_whole(raw_log_path('resumed-tiny'))[3][0]
    fd = os.open(str(tmpdir.join('out.csv')), os.O_WRONLY | os.O_CREAT, 0o644)
    bad_names = list(names[:-1]) + [3]

    def write_both():
        os.lseek(fd, 0, os.SEEK_SET)
        runlog.write_csv(fd, names, rows)
        with pytest.raises(TypeError):
            runlog.write_csv(fd, bad_names, rows)
        with pytest.raises(ValueError):
            runlog.write_csv(fd, names[:2], b"\0" * 24)

    try:
        assert_no_leak(write_both, [rows, names, runlog.RowBuffer])
    finally:
        os.close(fd)


def test_bucket_extremes_leak_nothing_on_success_and_failure():
    # 1000 buckets: a leaked result (16 KB) shows in the resident memory.
    values = numpy.linspace(0.0, 1.0, 4000)
    starts = numpy.arange(0, 4000, 4, dtype=numpy.int64)
    falling = starts[::-1].copy()

    def find_both():
        runlog.bucket_extremes(values, starts)
        with pytest.raises(ValueError):
            runlog.bucket_extremes(values, falling)
        with pytest.raises(TypeError):
            runlog.bucket_extremes(values, None)

    assert_no_leak(find_both, [values, starts, falling])


def test_filling_columns_leaks_nothing_on_success_and_failure():
    # A leaked view of a column would keep its count up by one a call.
    columns = [numpy.linspace(0.0, 1.0, 4000), numpy.arange(4000, dtype=numpy.int64)]
    block = numpy.empty(8000)
    short = numpy.empty(7999)

    def fill_all():
        runlog.fill_columns(block, columns)
        with pytest.raises(ValueError):
            runlog.fill_columns(short, columns)
        with pytest.raises(ValueError):
            runlog.fill_columns(block, [columns[0], columns[1].astype(numpy.int32)])

    assert_no_leak(fill_all, columns + [block, short])
