"""One log file read by the C++ reader, from where the last read stopped,
and the errors of a log that cannot be read."""
from __future__ import absolute_import, division, print_function

import errno
import os
import stat

import numpy

from log import runlog
from log.reader.names import ITERATIONS
from log.reader.resumed import drop_superseded_in_place
from log.reader.several_runs import TableRuns
from log.reader.table_parts import rows_of


class RunLogError(ValueError):
    """Input that is no training log; the message names the file, and the
    line where there is one ("run.log:17: ...")."""


def log_error(path, message, line=0):
    where = '%s:%d' % (path, line) if line else path
    return RunLogError('%s: %s' % (where, message))


def os_message(error):
    if error.errno == errno.ENOENT:
        return 'no such file'
    if error.errno == errno.EISDIR:
        return 'is a directory, not a log file'
    return error.strerror or str(error)


def read_whole(path):
    """The bytes of a log that is read whole (a trainer's state or CSV
    file); a RunLogError naming it when it cannot be read."""
    try:
        with open(path, 'rb') as stream:
            return stream.read()
    except EnvironmentError as error:
        raise log_error(path, os_message(error))


def empty_frame(columns):
    import pandas
    columns = list(columns or ())
    return pandas.DataFrame(numpy.empty((0, len(columns))), columns=columns)


def make_frame(entries, columns, keep_superseded=True):
    """One DataFrame of the (names, float64 values) entries of a scan. The
    rows stay in the reader's buffers: the frames are views of them. Without
    keep_superseded the rows a resumed run replaced are dropped from the
    buffers in place (see resumed.py): the entries must be held nowhere
    else. pandas is imported here, at the first table, so that the bytes of
    a log can be read while the caller is still importing it."""
    import pandas
    parts = [rows_of(names, values) for names, values in entries]
    if not keep_superseded:
        parts = drop_superseded_in_place(parts, [
            list(names).index(ITERATIONS) if ITERATIONS in names else None for names, _ in entries])
    frames = [pandas.DataFrame(part, columns=list(names), copy=False)
              for part, (names, _) in zip(parts, entries)]
    if not frames:
        return empty_frame(columns)
    if len(frames) == 1:
        return frames[0]
    # Segments with other columns: one table of all columns.
    return pandas.concat(frames, ignore_index=True, sort=False)


class LogFile(object):
    """One log file and a reader that remembers where it stopped.
    holds_test_rows: a log read for a run's test rows (a parsed test log's
    one table is a test table)."""

    def __init__(self, path, holds_test_rows=False):
        self.path = path
        self.holds_test_rows = holds_test_rows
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
        # The runs that each table held so far (see several_runs.py).
        self.train_runs = TableRuns('test' if self.holds_test_rows else 'train')
        self.test_runs = TableRuns('test')

    def unchanged(self):
        """True when the file is the one read before, at the size seen then:
        nothing to read. One stat call."""
        if self.identity is None or self.error is not None or self.reader is None:
            return False
        try:
            status = os.stat(self.path)
        except OSError:
            return False
        return (status.st_dev, status.st_ino) == self.identity and status.st_size == self.seen_size

    def scan(self, finish):
        """Reads what is new. Returns (restarted, the reader's ScanResult):
        restarted when the file was replaced or shrank since the last scan,
        and all of it was read again. With `finish` the log is taken as
        complete and a file that is no log at all is an error. Raises
        RunLogError; a scan that raises keeps no part of what it read, so
        the next one reads it again (and finds a restart again). A scan cut
        short (Ctrl-C, a failed read) leaves its reader past where this
        file stopped: the next scan reads the file again from its start,
        as a restart once rows were handed out."""
        try:
            fd = os.open(self.path, os.O_RDONLY)
        except (OSError, IOError) as error:
            raise log_error(self.path, os_message(error))
        try:
            status = os.fstat(fd)
            if stat.S_ISDIR(status.st_mode):
                raise log_error(self.path, 'is a directory, not a log file')
            if stat.S_ISFIFO(status.st_mode) or stat.S_ISSOCK(status.st_mode):
                # The reader reads a log by offset, again from where it
                # stopped: what a pipe gave is gone.
                raise log_error(self.path, 'a pipe, which cannot be read again nor followed; '
                                           'save the log to a file and give its name')
            identity = (status.st_dev, status.st_ino)
            restarted = self.identity is not None and (identity != self.identity or
                                                       status.st_size < self.seen_size or
                                                       self.reader is None)
            if restarted or self.reader is None:
                # A new reader from the start, kept only once it has read.
                reader, offset = runlog.Reader(), 0
            elif self.error is not None:
                raise self.error
            else:
                reader, offset = self.reader, self.offset
            try:
                result = reader.scan(fd, offset, finish)
            except BaseException as error:
                if reader is self.reader:
                    self.reader = None
                if isinstance(error, (OSError, IOError)):
                    raise log_error(self.path, os_message(error))
                raise
        finally:
            os.close(fd)
        if result.problem is not None:
            line, message = result.problem
            problem = log_error(self.path, message, line)
            if not restarted:
                # This reader has gone past the bad line: the file stays bad
                # until it starts over, which is found against this one.
                self.reader = reader
                self.error = problem
                self.identity = identity
                self.seen_size = status.st_size
            raise problem
        if restarted:
            self.start_over()
        self.reader = reader
        self.offset = result.end
        self.identity = identity
        self.seen_size = status.st_size
        self.train_columns = result.train_columns
        self.test_columns = result.test_columns
        self.kind = result.kind
        if finish and result.kind is None:
            if status.st_size == 0:
                raise log_error(self.path, 'empty file, not a log')
            raise log_error(self.path, 'neither a console log of a training run nor a parsed log '
                                       '(no log line and no NumIters header)')
        return restarted, result

    def tables(self, result, keep_superseded=True):
        """(training table, test table) of a scan's new rows, as DataFrames;
        the test table None when the log has none yet. A parsed log holds
        one table, its first. Of a log that holds several runs, the rows of
        the last one: train_runs.begun and test_runs.begun tell of a run
        that begins among these rows. keep_superseded: see make_frame."""
        train = make_frame(self.train_runs.last_run(result.train), result.train_columns,
                           keep_superseded)
        test_entries = self.test_runs.last_run(result.test)
        test = None
        if result.test or result.test_columns is not None:
            test = make_frame(test_entries, result.test_columns, keep_superseded)
        return train, test
