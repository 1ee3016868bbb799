"""--watch: the runs followed through the reader's Follower, each poll
reading only what the logs gained, and the figure redrawn in place (and
its image rewritten) after each poll that brought rows, with a status line
per run that gained rows. A run whose log has no row yet is waited for.
Ctrl-C is the way to end it: exit 0, after the summary table once more."""
from __future__ import absolute_import, division, print_function

import time

import numpy

from log import curves, reader
from log.cli import errors, remote_copies
from log.cli.errors import CommandError, naming, warn, write_output
from log.cli.run_paths import run_names, warn_of_several_runs
from log.curves import summary
from log.drawing import window
from log.reader.log_file import empty_frame

# How often the logs of runs not yet begun are read, without a poll interval.
WAITING_SECONDS = 1.0


class WatchedRun(object):
    """One log followed: the rows read so far, kept as the reader gave them
    (without the rows a resumed run replaced, and of a log that holds
    several runs the last run's), and the rows drawn, the last that had a
    row to draw (a training row; a test row of an evaluation-only run,
    whose test log is the one log followed). The rows of each table are
    kept with room after them (GrowingTable) once a poll added to them;
    appending: the last poll that brought rows added them to those before
    (a reader of a whole log again, as of an event run, gives every poll's
    rows as a restart). runs_told: the runs in the log that a warning told
    of."""

    def __init__(self, run_path):
        self.run_path = run_path
        try:
            self.follower = reader.Follower(run_path.path)
        except reader.RunLogError as error:
            raise CommandError(naming(run_path.path, error))
        self.train = None
        self.test = None
        self.growing_train = None
        self.growing_test = None
        self.appending = False
        self.drawn_train = None
        self.drawn_test = None
        self.failure = None
        self.runs_told = 1

    def poll(self):
        """Reads what the log gained; True when the rows to draw changed.
        A log that cannot be read before its first good poll (a missing
        file) is a CommandError; later, a warning."""
        try:
            update = self.follower.poll()
        except reader.RunLogError as error:
            if self.train is None:
                raise CommandError(naming(self.run_path.path, error))
            self.warn(naming(self.run_path.path, error))
            return False
        self.failure = None
        for warning in update.warnings:
            warn(warning)
        (train, test, train_resumed_at, test_resumed_at,
         train_new_run, test_new_run) = self.tables_of(update)
        if update.restarted:
            self.runs_told = 1
            self.train, self.test = train, test
            self.growing_train = self.growing_test = None
            self.appending = False
            changed = True
        else:
            self.train, train_changed, self.growing_train = merged(
                self.train, train, train_resumed_at, train_new_run, self.growing_train)
            self.test, test_changed, self.growing_test = merged(
                self.test, test, test_resumed_at, test_new_run, self.growing_test)
            changed = train_changed or test_changed
            self.appending = self.appending or changed
        self.tell_of_new_runs(update.train_new_run, update.test_new_run)
        if not self.has_rows():
            # A log emptied as its run starts again: the figure keeps the
            # run before until the new one has a row to draw.
            return False
        self.drawn_train, self.drawn_test = self.train, self.test
        return changed

    def settle(self):
        """Between polls: the rows of each table put into a GrowingTable,
        which the next poll would otherwise do first, copying them all
        (0.15 s for a 1 GiB log) before its few new rows are drawn. Not
        for rows given whole at every poll, which no poll adds to."""
        if not self.appending:
            return
        self.train, self.growing_train, self.drawn_train = settled(
            self.train, self.growing_train, self.drawn_train)
        self.test, self.growing_test, self.drawn_test = settled(
            self.test, self.growing_test, self.drawn_test)

    def tell_of_new_runs(self, *new_runs):
        """A run that begins in the log is told once, whichever of its
        tables shows it first."""
        for new_run in new_runs:
            if new_run is not None and new_run.runs > self.runs_told:
                warn_of_several_runs(self.run_path.path, new_run, 'the last one is drawn')
                self.runs_told = new_run.runs

    def tables_of(self, update):
        """(training rows, test rows, where each resumed, where a new run
        begins in each) of an update. The log of an evaluation-only run is
        its test log: a parsed one's rows come as the follower's training
        rows, a console log's as its test rows; its training table has
        none."""
        if not self.run_path.evaluation_only:
            return (update.train, update.test, update.train_resumed_at, update.test_resumed_at,
                    update.train_new_run, update.test_new_run)
        no_training = empty_frame(reader.LEADING_COLUMNS)
        if self.follower.log.kind == 'parsed':
            return (no_training, update.train, None, update.train_resumed_at,
                    None, update.train_new_run)
        return (no_training, update.test, None, update.test_resumed_at,
                None, update.test_new_run)

    def has_rows(self):
        rows = self.test if self.run_path.evaluation_only else self.train
        return curves.has_rows(rows)

    def warn(self, message):
        """A failed poll is told once, until a poll succeeds again; the
        figure keeps what it had."""
        if message != self.failure:
            warn(message)
            self.failure = message


def merged(rows, new_rows, resumed_at, new_run=None, growing=None):
    """(rows with the update applied, whether they changed, the GrowingTable
    that holds them or None): all the rows give way to a new run's, those
    at or past the iteration a resumed run went back to to the resumed
    run's; the new rows follow, written into the room of `growing` when
    it holds the rows."""
    changed = False
    if new_run is not None:
        rows, changed = None, True
    if curves.has_rows(rows) and resumed_at is not None:
        rows = rows[rows[reader.ITERATIONS].values < resumed_at]
        changed = True
    if new_rows is None or len(new_rows.index) == 0:
        return (rows if rows is not None else new_rows), changed, held_by(growing, rows)
    if rows is None or len(rows.index) == 0:
        return new_rows, True, None
    growing = held_by(growing, rows)
    if growing is None and GrowingTable.takes(rows, new_rows):
        growing = GrowingTable(rows)
    if growing is not None and growing.extend(new_rows):
        return growing.table, True, growing
    import pandas
    return pandas.concat([rows, new_rows], ignore_index=True, sort=False), True, None


def settled(rows, growing, drawn):
    """(rows, the GrowingTable that holds them, the rows drawn) with the rows
    put into a GrowingTable, unless one holds them already or cannot."""
    if growing is not None or not curves.has_rows(rows) or not GrowingTable.takes(rows):
        return rows, growing, drawn
    growing = GrowingTable(rows)
    return growing.table, growing, (growing.table if drawn is rows else drawn)


def held_by(growing, rows):
    return growing if growing is not None and growing.table is rows else None


class GrowingTable(object):
    """A table followed, kept in a block of float64 with room after its rows
    (each column one row of the block): the rows a poll brings are written
    into the room, and the table handed out (`table`) is a view of the rows
    so far. Joined by a concat, every poll would copy every row (90 MB of
    a 1 GiB log, 0.12 s when into fresh memory). The room doubles when the
    rows fill it; room not written to takes no memory. The rows once
    written are never written again, so the tables handed out before stay
    as they were."""

    # The least room a table is given, in rows.
    LEAST_ROOM = 1024

    def __init__(self, rows):
        self.columns = list(rows.columns)
        self.count = len(rows.index)
        self.block = numpy.empty((len(self.columns), max(2 * self.count, self.LEAST_ROOM)))
        for index, column in enumerate(self.columns):
            self.block[index, :self.count] = rows[column].values
        self.table = self.view()

    @staticmethod
    def takes(*tables):
        """True when the tables have one list of distinct columns, all
        float64, as the reader's tables do."""
        columns = list(tables[0].columns)
        return len(set(columns)) == len(columns) and all(
            list(table.columns) == columns and
            all(dtype == numpy.float64 for dtype in table.dtypes) for table in tables)

    def extend(self, new_rows):
        """Writes new_rows after the rows; False, and nothing done, when
        their columns are others."""
        if not self.takes(self.table, new_rows):
            return False
        added = len(new_rows.index)
        if self.count + added > self.block.shape[1]:
            grown = numpy.empty((len(self.columns), 2 * (self.count + added)))
            grown[:, :self.count] = self.block[:, :self.count]
            self.block = grown
        for index, column in enumerate(self.columns):
            self.block[index, self.count:self.count + added] = new_rows[column].values
        self.count += added
        self.table = self.view()
        return True

    def view(self):
        import pandas
        return pandas.DataFrame(self.block[:, :self.count].T, columns=self.columns, copy=False)


class WatchedRuns(object):
    """The runs followed, with their names; `changed` holds the positions of
    the runs that the last poll brought rows to."""

    def __init__(self, watched, names):
        self.watched = watched
        self.names = names
        self.cached = None
        self.changed = []

    def poll(self):
        """Polls every run (a run given as a URL once its copy is brought
        up to date); True when any of them changed."""
        remote_copies.sync_all()
        self.changed = [index for index, run in enumerate(self.watched) if run.poll()]
        if self.changed:
            self.cached = None
        return bool(self.changed)

    def curves(self):
        """The runs as the figure draws them (made again only after a change)."""
        if self.cached is None:
            self.cached = [curves.RunCurves(name, run.drawn_train, run.drawn_test)
                           for name, run in zip(self.names, self.watched)]
        return self.cached

    def waiting(self):
        """The runs that have no row to draw yet."""
        return [run for run in self.watched if run.drawn_train is None]


def start(run_paths, interval=WAITING_SECONDS):
    """Follows every run and reads what each holds so far; a run whose log
    has no row yet (empty, a header alone, no iteration logged) is waited
    for, told once ('waiting for run.log'), polled every `interval`
    seconds. A log that cannot be read at the start (a missing file) is a
    CommandError."""
    watched = WatchedRuns([WatchedRun(run_path) for run_path in run_paths],
                          run_names(run_paths))
    watched.poll()
    told = set()
    while watched.waiting():
        for run in watched.waiting():
            if run.run_path.path not in told:
                write_output('waiting for %s (no rows yet)\n' % run.run_path.path)
                told.add(run.run_path.path)
        time.sleep(interval)
        watched.poll()
    watched.changed = []
    return watched


def follow(watched, plot, figure, on_screen, interval, rows):
    """Polls every `interval` seconds until Ctrl-C or until the window is
    closed; after each poll that brought rows, redraws and rewrites and
    prints a status line for each run that gained rows (`rows`: the
    summary rows of the figure drawn last). Prints the summary table when
    it ends; returns the exit status, 0."""
    # Ctrl-C ends the loop by KeyboardInterrupt, or, when Python dropped
    # that on the way, by what the command's handler noted.
    interrupts = errors.INTERRUPTS
    try:
        if not on_screen:
            while not interrupts.interrupted:
                time.sleep(interval)
                if watched.poll():
                    rows = plot.redraw(figure, watched.curves())
                    tell_status(watched, rows)
        else:
            with window.Window(figure) as shown:
                while shown.wait(interval) and not interrupts.interrupted:
                    if watched.poll():
                        rows = plot.redraw(figure, watched.curves())
                        shown.redraw()
                        tell_status(watched, rows)
    except KeyboardInterrupt:
        # The image on disk, if any, is whole: it is only ever renamed into place.
        pass
    write_output(summary.format_table(rows))
    return 0


def tell_status(watched, rows):
    write_output(''.join(summary.status_line(rows[index]) + '\n' for index in watched.changed))
