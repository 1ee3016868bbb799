"""Following a run whose logs are still being written: each poll reads only
what the logs gained since the one before."""
from __future__ import absolute_import, division, print_function

import threading

from log.reader.log_file import LogFile, empty_frame
from log.reader.names import ITERATIONS, paired_test_path
from log.reader.resumed import drop_superseded, resumed_at


class Update(object):
    """What one Follower.poll() found: the rows new since the last poll.

    restarted: the file shrank or was replaced; drop everything held, the
    rows here are the whole log so far. train_new_run, test_new_run: None,
    or the NewRun of a run that begins among these rows (another run
    appended to the log, see several_runs.py); drop the rows held of that
    table, these are the new run's. train_resumed_at, test_resumed_at:
    None, or the iteration a resumed run fell back to; drop the rows held
    with NumIters at or past it before appending these. warnings: what the
    poll found to tell once (a broken record of an event file), a line
    each."""

    def __init__(self, train, test, restarted, train_resumed_at, test_resumed_at,
                 train_new_run=None, test_new_run=None, warnings=()):
        self.train = train
        self.test = test
        self.restarted = restarted
        self.train_resumed_at = train_resumed_at
        self.test_resumed_at = test_resumed_at
        self.train_new_run = train_new_run
        self.test_new_run = test_new_run
        self.warnings = list(warnings)

    def __repr__(self):
        return ('<Update: %d training rows, %s test rows, restarted=%r, train_resumed_at=%r, '
                'test_resumed_at=%r, train_new_run=%r, test_new_run=%r>' % (
                    len(self.train), 'no' if self.test is None else len(self.test), self.restarted,
                    self.train_resumed_at, self.test_resumed_at, self.train_new_run,
                    self.test_new_run))


def resolve_resumed(frame, last_iteration):
    """The new rows of a poll under the rule of a resumed run: (the rows
    kept, the iteration they fell back to or None, the last iteration
    seen so far)."""
    if frame is None or len(frame.index) == 0 or ITERATIONS not in frame.columns:
        return frame, None, last_iteration
    iterations = frame[ITERATIONS].values
    fell_back_to = resumed_at(iterations, last_iteration)
    if fell_back_to is None:
        return frame, None, iterations[-1]
    return drop_superseded(frame), fell_back_to, iterations[-1]


class Undelivered(object):
    """The rows read since the last poll that returned: a poll that fails
    half way, one log read and the other not, keeps them here for the next
    poll that succeeds. restarted: a log started over since then, and the
    rows here are all that both logs hold. train_new_run, test_new_run: the
    NewRun of a run begun since then, whose rows are the ones here."""

    def __init__(self):
        self.train = []
        self.test = []
        self.restarted = False
        self.train_new_run = None
        self.test_new_run = None

    def start_over(self):
        self.train = []
        self.test = []
        self.restarted = True
        self.train_new_run = None
        self.test_new_run = None

    def add_train(self, table, begun):
        """Adds training rows; those held give way to a run begun among them."""
        if begun is not None:
            self.train = []
            self.train_new_run = begun
        self.train.append(table)

    def add_test(self, table, begun):
        if begun is not None:
            self.test = []
            self.test_new_run = begun
        self.test.append(table)


def joined(tables):
    """The rows of the tables (None for none yet) in one table; the last
    one when none has a row, for its columns."""
    tables = [table for table in tables if table is not None]
    with_rows = [table for table in tables if len(table.index)]
    if len(with_rows) > 1:
        import pandas
        return pandas.concat(with_rows, ignore_index=True, sort=False)
    if with_rows:
        return with_rows[0]
    return tables[-1] if tables else None


class Follower(object):
    """Follows a run whose log is still being written: each poll() returns
    only the rows that appeared since the one before (see Update). Polls
    from several threads take turns: the logs' readers go on from where the
    last poll stopped, one poll at a time. Another trainer's log (see
    finding.format_kind) is followed by a RereadingFollower, and an event
    run by an EventFollower; both have the same poll()."""

    def __new__(cls, path, test_path=None):
        from log.reader.finding import EVENTS, format_kind
        kind = format_kind(path) if cls is Follower and test_path is None else None
        if kind == EVENTS:
            from log.reader.event_runs import EventFollower
            return EventFollower(path)
        if kind is not None:
            from log.reader.rereading import RereadingFollower
            return RereadingFollower(path, kind)
        return super(Follower, cls).__new__(cls)

    def __init__(self, path, test_path=None):
        self.path = path
        self.test_path = test_path
        self.log = LogFile(path)
        self.test_log = None
        self.polling = threading.Lock()
        self.start_over()

    def start_over(self):
        self.log.start_over()
        if self.test_log is not None:
            self.test_log.start_over()
        self.undelivered = None
        self.last_train_iteration = None
        self.last_test_iteration = None

    def poll(self):
        with self.polling:
            if self.undelivered is None and self.nothing_to_read():
                return self.nothing_new()
            if self.undelivered is None:
                self.undelivered = Undelivered()
            self.read_logs(self.undelivered)
            update = self.deliver(self.undelivered)
            self.undelivered = None
            return update

    def nothing_to_read(self):
        """True when no log changed since the last poll: a stat per log."""
        return (self.log.unchanged() and not self.test_log_appeared() and
                (self.test_log is None or self.test_log.unchanged()))

    def read_logs(self, undelivered):
        """Adds what the logs gained to `undelivered`. Raises RunLogError,
        with what was read before the failure kept there."""
        restarted, result = self.log.scan(finish=False)
        if restarted:
            # Either file starting over starts both over: the caller drops
            # all it holds.
            undelivered.start_over()
            if self.test_log is not None:
                self.test_log.start_over()
        train, console_test = self.log.tables(result)
        undelivered.add_train(train, self.log.train_runs.begun)
        if self.test_log is None:
            self.choose_test_log(result.kind)
        if self.test_log is None:
            undelivered.add_test(console_test, self.log.test_runs.begun)
            return
        test_restarted, test_result = self.test_log.scan(finish=False)
        if test_restarted:
            undelivered.start_over()
        undelivered.add_test(*self.test_table(test_result))
        if test_restarted:
            self.log.start_over()
            restarted, result = self.log.scan(finish=False)
            undelivered.add_train(self.log.tables(result)[0], self.log.train_runs.begun)

    def deliver(self, undelivered):
        """The Update of the rows read since the last poll that returned."""
        # The rows of a new run do not fall back from those of the run before.
        if undelivered.restarted or undelivered.train_new_run is not None:
            self.last_train_iteration = None
        if undelivered.restarted or undelivered.test_new_run is not None:
            self.last_test_iteration = None
        train, train_resumed_at, self.last_train_iteration = resolve_resumed(
            joined(undelivered.train), self.last_train_iteration)
        test, test_resumed_at, self.last_test_iteration = resolve_resumed(
            joined(undelivered.test), self.last_test_iteration)
        return Update(train, test, undelivered.restarted, train_resumed_at, test_resumed_at,
                      undelivered.train_new_run, undelivered.test_new_run)

    def test_table(self, test_result):
        """(the test rows of the test log's scan, the NewRun begun among
        them or None): a parsed test log's one table, or a console log's
        test table."""
        train, test = self.test_log.tables(test_result)
        if test_result.kind == 'parsed':
            return train, self.test_log.train_runs.begun
        return test, self.test_log.test_runs.begun

    def test_log_appeared(self):
        """A parsed training log's test log written after the first poll."""
        return (self.test_log is None and self.test_path is None and self.log.kind == 'parsed' and
                paired_test_path(self.path) is not None)

    def choose_test_log(self, kind):
        test_path = self.test_path
        if test_path is None and kind == 'parsed':
            test_path = paired_test_path(self.path)
        if test_path is not None:
            self.test_log = LogFile(test_path, holds_test_rows=True)

    def nothing_new(self):
        if self.test_log is not None:
            test_log = self.test_log
            test_columns = test_log.train_columns if test_log.kind == 'parsed' else test_log.test_columns
        else:
            test_columns = self.log.test_columns
        test = None if test_columns is None else empty_frame(test_columns)
        return Update(empty_frame(self.log.train_columns), test, False, None, None)
