"""--watch: the runs followed through the reader's Follower, each poll
reading only what the logs gained, and the figure redrawn in place (and
its image rewritten) after each poll that brought rows. Ctrl-C is the way
to end it: exit 0."""
from __future__ import absolute_import, division, print_function

import time

from log import curves, reader
from log.cli import errors
from log.cli.errors import CommandError, naming, warn
from log.cli.run_paths import run_names
from log.drawing import window


class WatchedRun(object):
    """One log followed: the rows read so far, kept as the reader gave them
    (without the rows a resumed run replaced), and the rows drawn, the last
    that had a training row."""

    def __init__(self, run_path):
        self.run_path = run_path
        try:
            self.follower = reader.Follower(run_path.path)
        except reader.RunLogError as error:
            raise CommandError(naming(run_path.path, error))
        self.train = None
        self.test = None
        self.drawn_train = None
        self.drawn_test = None
        self.failure = None

    def poll(self):
        """Reads what the log gained; True when the rows to draw changed."""
        try:
            update = self.follower.poll()
        except reader.RunLogError as error:
            if self.train is None:
                raise CommandError(naming(self.run_path.path, error))
            self.warn(naming(self.run_path.path, error))
            return False
        self.failure = None
        if update.restarted:
            self.train, self.test = update.train, update.test
            changed = True
        else:
            self.train, train_changed = merged(self.train, update.train, update.train_resumed_at)
            self.test, test_changed = merged(self.test, update.test, update.test_resumed_at)
            changed = train_changed or test_changed
        if not curves.has_rows(self.train):
            # A log emptied as its run starts again: the figure keeps the
            # run before until the new one has a row to draw.
            return False
        self.drawn_train, self.drawn_test = self.train, self.test
        return changed

    def warn(self, message):
        """A failed poll is told once, until a poll succeeds again; the
        figure keeps what it had."""
        if message != self.failure:
            warn(message)
            self.failure = message


def merged(rows, new_rows, resumed_at):
    """(rows with the update applied, whether they changed): the rows at or
    past the iteration a resumed run went back to give way, the new rows
    follow."""
    import pandas
    changed = False
    if curves.has_rows(rows) and resumed_at is not None:
        rows = rows[rows[reader.ITERATIONS].values < resumed_at]
        changed = True
    if new_rows is None or len(new_rows.index) == 0:
        return (rows if rows is not None else new_rows), changed
    if rows is None or len(rows.index) == 0:
        return new_rows, True
    return pandas.concat([rows, new_rows], ignore_index=True, sort=False), True


class WatchedRuns(object):
    def __init__(self, watched, names):
        self.watched = watched
        self.names = names
        self.cached = None

    def poll(self):
        """Polls every run; True when any of them changed."""
        changed = False
        for run in self.watched:
            if run.poll():
                changed = True
        if changed:
            self.cached = None
        return changed

    def curves(self):
        """The runs as the figure draws them (made again only after a change)."""
        if self.cached is None:
            self.cached = [curves.RunCurves(name, run.drawn_train, run.drawn_test)
                           for name, run in zip(self.names, self.watched)]
        return self.cached


def start(run_paths):
    """Follows every run and reads what each holds so far."""
    watched = [WatchedRun(run_path) for run_path in run_paths]
    for run in watched:
        run.poll()
        if not curves.has_rows(run.drawn_train):
            raise CommandError('%s: no training rows' % run.run_path.path)
    return WatchedRuns(watched, run_names(run_paths))


def follow(watched, plot, figure, on_screen, interval):
    """Polls every `interval` seconds until Ctrl-C or until the window is
    closed; redraws and rewrites after each poll that brought rows. Returns
    the exit status, 0."""
    # Ctrl-C ends the loop by KeyboardInterrupt, or, when Python dropped
    # that on the way, by what the command's handler noted.
    interrupts = errors.INTERRUPTS
    try:
        if not on_screen:
            while not interrupts.interrupted:
                time.sleep(interval)
                if watched.poll():
                    plot.redraw(figure, watched.curves())
            return 0
        with window.Window(figure) as shown:
            while shown.wait(interval) and not interrupts.interrupted:
                if watched.poll():
                    plot.redraw(figure, watched.curves())
                    shown.redraw()
    except KeyboardInterrupt:
        # The image on disk, if any, is whole: it is only ever renamed into place.
        pass
    return 0
