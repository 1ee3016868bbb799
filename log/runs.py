"""Training runs read from their logs.

A run's log is either the console log that training printed or the parsed
logs (CSV files, one per table) that a log converter made from it; which of
the two a file is, is read from its content. The bytes are read by the C++
extension log.runlog in one streaming pass; this module turns its rows into
pandas DataFrames. Reading the bytes needs neither pandas nor the
interpreter's lock, so pandas is imported when the first table is made and
a scan_run can go on in a thread of its own while the caller imports.

    run = runs.read('train.log')             # a console log
    run = runs.read('train.log.train')       # train.log.test is read too
    follower = runs.Follower('train.log')    # a run still being written
    update = follower.poll()                 # the rows new since the last poll
"""
from __future__ import absolute_import, division, print_function

import errno
import os
import stat

import numpy

from log import runlog

__all__ = ['RunLogError', 'Run', 'RunScan', 'Update', 'Follower', 'read', 'run_name', 'scan_run']

# Suffixes that are not part of a run's name.
NAME_SUFFIXES = ('.train', '.test', '.log', '.txt', '.csv')
TRAIN_SUFFIX = '.train'
TEST_SUFFIX = '.test'
ITERATIONS = 'NumIters'


class RunLogError(ValueError):
    """Input that is no training log; the message names the file, and the
    line where there is one ("run.log:17: ...")."""


def log_error(path, message, line=0):
    where = '%s:%d' % (path, line) if line else path
    return RunLogError('%s: %s' % (where, message))


def run_name(path):
    """The log's file name without its suffixes: 'a/mnist.log.train' ->
    'mnist'."""
    name = os.path.basename(path)
    while True:
        stem, suffix = os.path.splitext(name)
        if not stem or suffix.lower() not in NAME_SUFFIXES:
            return name
        name = stem


class Run(object):
    """A training run: its name, the paths read and its tables."""

    def __init__(self, name, path, test_path, train, test):
        self.name = name
        self.path = path
        self.test_path = test_path
        self.train = train
        self.test = test

    def __repr__(self):
        return '<Run %r: %d training rows, %s test rows>' % (
            self.name, len(self.train), 'no' if self.test is None else len(self.test))


class Update(object):
    """What one Follower.poll() found: the rows new since the last poll.

    restarted: the file shrank or was replaced; drop everything held, the
    rows here are the whole log so far. train_resumed_at, test_resumed_at:
    None, or the iteration a resumed run fell back to; drop the rows held
    with NumIters at or past it before appending these."""

    def __init__(self, train, test, restarted, train_resumed_at, test_resumed_at):
        self.train = train
        self.test = test
        self.restarted = restarted
        self.train_resumed_at = train_resumed_at
        self.test_resumed_at = test_resumed_at

    def __repr__(self):
        return ('<Update: %d training rows, %s test rows, restarted=%r, train_resumed_at=%r, '
                'test_resumed_at=%r>' % (len(self.train), 'no' if self.test is None else len(self.test),
                                         self.restarted, self.train_resumed_at, self.test_resumed_at))


def empty_frame(columns):
    import pandas
    columns = list(columns or ())
    return pandas.DataFrame(numpy.empty((0, len(columns))), columns=columns)


def make_frame(entries, columns):
    """One DataFrame of the (names, float64 bytearray) entries of a scan.
    The rows stay in the bytearrays: the frames are views of them."""
    import pandas
    frames = [pandas.DataFrame(numpy.frombuffer(rows, dtype=numpy.float64).reshape(-1, len(names)),
                               columns=list(names), copy=False)
              for names, rows in entries]
    if not frames:
        return empty_frame(columns)
    if len(frames) == 1:
        return frames[0]
    # Segments with other columns: one table of all columns.
    return pandas.concat(frames, ignore_index=True, sort=False)


class Scanned(object):
    """What one scan of a log file gave."""

    def __init__(self, kind, train, test, test_columns):
        self.kind = kind
        self.train = train
        self.test = test
        self.test_columns = test_columns


class LogFile(object):
    """One log file and a reader that remembers where it stopped."""

    def __init__(self, path):
        self.path = path
        self.start_over()

    def start_over(self):
        self.reader = runlog.Reader()
        self.offset = 0
        self.identity = None
        self.seen_size = -1
        self.kind = None
        self.train_columns = None
        self.test_columns = None
        # Bad input stays bad until the file starts over.
        self.error = None

    def unchanged(self):
        """True when the file is the one read before, at the size seen then:
        nothing to read. One stat call."""
        if self.identity is None or self.error is not None:
            return False
        try:
            status = os.stat(self.path)
        except OSError:
            return False
        return (status.st_dev, status.st_ino) == self.identity and status.st_size == self.seen_size

    def scan(self, finish):
        """Reads what is new. Returns (restarted, Scanned)."""
        restarted, bytes_scan = self.scan_bytes(finish)
        return restarted, bytes_scan.scanned()

    def scan_bytes(self, finish):
        """Reads what is new, its rows left as the reader gave them: pandas
        is not needed. Returns (restarted, BytesScan)."""
        try:
            fd = os.open(self.path, os.O_RDONLY)
        except (OSError, IOError) as error:
            raise log_error(self.path, os_message(error))
        try:
            status = os.fstat(fd)
            if stat.S_ISDIR(status.st_mode):
                raise log_error(self.path, 'is a directory, not a log file')
            restarted = False
            identity = (status.st_dev, status.st_ino)
            if self.identity is not None and (identity != self.identity or
                                              status.st_size < self.seen_size):
                self.start_over()
                restarted = True
            self.identity = identity
            self.seen_size = status.st_size
            if self.error is not None:
                raise self.error
            try:
                (self.offset, kind, problem, train, test, self.train_columns,
                 self.test_columns) = self.reader.scan(fd, self.offset, finish)
            except (OSError, IOError) as error:
                raise log_error(self.path, os_message(error))
        finally:
            os.close(fd)
        if problem is not None:
            line, message = problem
            self.error = log_error(self.path, message, line)
            raise self.error
        self.kind = kind
        if finish and kind is None:
            if status.st_size == 0:
                raise log_error(self.path, 'empty file, not a log')
            raise log_error(self.path, 'neither a console log of a training run nor a parsed log '
                                       '(no log line and no NumIters header)')
        return restarted, BytesScan(kind, train, test, self.train_columns, self.test_columns)


class BytesScan(object):
    """What one scan of a log file gave, its rows as the reader gave them:
    lists of (names, float64 rows) entries."""

    def __init__(self, kind, train, test, train_columns, test_columns):
        self.kind = kind
        self.train = train
        self.test = test
        self.train_columns = train_columns
        self.test_columns = test_columns

    def scanned(self):
        """The Scanned of it: the rows as DataFrames."""
        test_frame = None
        if self.test or self.test_columns is not None:
            test_frame = make_frame(self.test, self.test_columns)
        return Scanned(self.kind, make_frame(self.train, self.train_columns), test_frame,
                       self.test_columns)


def os_message(error):
    if error.errno == errno.ENOENT:
        return 'no such file'
    if error.errno == errno.EISDIR:
        return 'is a directory, not a log file'
    return error.strerror or str(error)


def paired_test_path(path):
    """The test log that a converter writes beside a training log X.train:
    X.test, when it exists."""
    if not path.endswith(TRAIN_SUFFIX):
        return None
    test_path = path[:-len(TRAIN_SUFFIX)] + TEST_SUFFIX
    return test_path if os.path.exists(test_path) else None


def test_table(scanned):
    """The test table of a scanned test log: a parsed log's one table, or a
    console log's test table."""
    if scanned.kind == 'parsed':
        return scanned.train
    return scanned.test


def read(path, test_path=None):
    """The run whose log is `path`: a console log, or a parsed training log
    (its test log X.test found beside X.train). `test_path` names the test
    log when the names do not pair up. Raises RunLogError for bad input."""
    return scan_run(path, test_path).run()


def scan_run(path, test_path=None):
    """The first half of read(): the bytes of the run's logs read, as a
    RunScan whose run() makes the tables. Needs no pandas. Raises
    RunLogError for bad input."""
    _, train_scan = LogFile(path).scan_bytes(finish=True)
    if test_path is None and train_scan.kind == 'parsed':
        test_path = paired_test_path(path)
    test_scan = None
    if test_path is not None:
        _, test_scan = LogFile(test_path).scan_bytes(finish=True)
    return RunScan(path, test_path, train_scan, test_scan)


class RunScan(object):
    """The logs of a run read, their rows not yet made tables."""

    def __init__(self, path, test_path, train_scan, test_scan):
        self.path = path
        self.test_path = test_path
        self.train_scan = train_scan
        self.test_scan = test_scan

    def run(self):
        """The Run; RunLogError when the log has no training row."""
        scanned = self.train_scan.scanned()
        train, test = scanned.train, scanned.test
        if self.test_scan is not None:
            test = test_table(self.test_scan.scanned())
        if len(train) == 0:
            raise log_error(self.path, 'no training row')
        return Run(run_name(self.path), self.path, self.test_path, train, test)


def resolve_resumed(frame, last_iteration):
    """Drops the rows of `frame` that a resumed run replaced within it.

    A run resumed from a snapshot falls back to an earlier iteration; every
    row before the fall back at or past that iteration is replaced. Returns
    the frame left, the lowest iteration fallen back to (None for none) and
    the frame's last iteration."""
    if frame is None or len(frame) == 0 or ITERATIONS not in frame.columns:
        return frame, None, last_iteration
    iterations = frame[ITERATIONS].values
    before = numpy.empty(len(iterations))
    before[0] = numpy.nan if last_iteration is None else last_iteration
    before[1:] = iterations[:-1]
    with numpy.errstate(invalid='ignore'):
        fallbacks = numpy.nonzero(iterations <= before)[0]
    if len(fallbacks) == 0:
        return frame, None, iterations[-1]
    keep = numpy.ones(len(iterations), dtype=bool)
    for index in fallbacks:
        keep[:index] &= ~(iterations[:index] >= iterations[index])
    resumed_at = float(iterations[fallbacks].min())
    return frame[keep].reset_index(drop=True), resumed_at, iterations[-1]


class Follower(object):
    """Follows a run whose log is still being written: each poll() returns
    only the rows that appeared since the one before (see Update)."""

    def __init__(self, path, test_path=None):
        self.path = path
        self.test_path = test_path
        self.log = LogFile(path)
        self.test_log = None
        self.start_over()

    def start_over(self):
        self.log.start_over()
        if self.test_log is not None:
            self.test_log.start_over()
        self.last_train_iteration = None
        self.last_test_iteration = None

    def poll(self):
        if self.log.unchanged() and not self.test_log_appeared() and (
                self.test_log is None or self.test_log.unchanged()):
            return self.nothing_new()
        restarted, scanned = self.log.scan(finish=False)
        if self.test_log is None:
            self.choose_test_log(scanned.kind)
        scanned_test = None
        if self.test_log is not None:
            test_restarted, scanned_test = self.test_log.scan(finish=False)
            if test_restarted and not restarted:
                # Either file starting over starts both over: the caller
                # drops all it holds.
                self.log.start_over()
                restarted, scanned = self.log.scan(finish=False)
            elif restarted and not test_restarted:
                self.test_log.start_over()
                test_restarted, scanned_test = self.test_log.scan(finish=False)
            restarted = True if test_restarted else restarted
        if restarted:
            self.last_train_iteration = None
            self.last_test_iteration = None
        test = scanned.test if scanned_test is None else test_table(scanned_test)
        train, train_resumed_at, self.last_train_iteration = resolve_resumed(
            scanned.train, self.last_train_iteration)
        test, test_resumed_at, self.last_test_iteration = resolve_resumed(
            test, self.last_test_iteration)
        return Update(train, test, restarted, train_resumed_at, test_resumed_at)

    def test_log_appeared(self):
        """A parsed training log's test log written after the first poll."""
        return (self.test_log is None and self.test_path is None and self.log.kind == 'parsed' and
                paired_test_path(self.path) is not None)

    def choose_test_log(self, kind):
        test_path = self.test_path
        if test_path is None and kind == 'parsed':
            test_path = paired_test_path(self.path)
        if test_path is not None:
            self.test_log = LogFile(test_path)

    def nothing_new(self):
        test_columns = self.log.test_columns
        if self.test_log is not None:
            test_columns = self.test_log.train_columns if self.test_log.kind == 'parsed' \
                else self.test_log.test_columns
        test = None if test_columns is None else empty_frame(test_columns)
        return Update(empty_frame(self.log.train_columns), test, False, None, None)
