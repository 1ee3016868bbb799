"""The runs a command is given: the paths on its command line turned into
the logs to read (a directory is every run in it; the files of one run
given together are that run, once), read with the reader, and given names
that tell them apart."""
from __future__ import absolute_import, division, print_function

import importlib
import os
import threading

from log import curves, reader
from log.cli import remote_copies
from log.cli.errors import CommandError, naming, one_line, printable, warn
from log.reader import remote
from log.reader.finding import run_name_in, runs_of_files
from log.reader.names import TRAIN_SUFFIX
from log.reader.run import read_test_log


class RunPath(object):
    """A log to read: its path, the RUN of the command line it came from
    (the same path, the first of the files of its run given, or the
    directory holding it), whether it is the test log of a run without a
    training log (evaluation_only), and its name where the directory
    names it (an event run by its path below the directory), else None:
    its log's name."""

    def __init__(self, path, given, evaluation_only=False, name=None):
        self.path = path
        self.given = given
        self.evaluation_only = evaluation_only
        self.name = name


def find_run_paths(arguments):
    """The logs named by the command line's RUNs, in order: a directory is
    every run in it (see reader.runs_in_directory), a URL the run or runs
    of its local copy (see remote_copies.py); files are the runs
    they stand for (see reader.runs_of_files: a run's console log and
    parsed logs given together are one run, X.test is the run X). A test
    log without a training log is an evaluation-only run, told in a
    warning."""
    found, files = [], []
    for given in arguments:
        if remote.is_url(given):
            given = remote_copies.local_copy(given)
        if not os.path.isdir(given):
            files.append(given)
            continue
        found.extend(_runs_of(files))
        files = []
        paths = reader.runs_in_directory(given)
        if not paths:
            raise CommandError(_no_runs_in(given))
        found.extend(RunPath(path, given, name=run_name_in(given, path)) for path in paths)
    found.extend(_runs_of(files))
    for run_path in found:
        # A test log that is not there is told as such when it is read.
        if run_path.evaluation_only and os.path.exists(run_path.path):
            warn('%s: a test log without its training log (%s): read as an '
                 'evaluation-only run' % (run_path.path, _training_log_of(run_path.path)))
    return found


def _no_runs_in(directory):
    """Why a directory holds no run: the first of its files that cannot be
    opened and the reason, where there is one (a console log is told by its
    first bytes, which such a file keeps to itself)."""
    unreadable = reader.unreadable_files(directory)
    if not unreadable:
        return ('%s: no run logs in it (console logs, parsed training logs named *.train, '
                'or TensorBoard event files)' % directory)
    path, reason = unreadable[0]
    more = len(unreadable) - 1
    return '%s: no run log in it could be read; %s: %s%s' % (
        directory, path, reason,
        ' (and %d more file%s that cannot be opened)' % (more, '' if more == 1 else 's') if more else '')


def _runs_of(files):
    return [RunPath(run.path, run.given[0], run.evaluation_only) for run in runs_of_files(files)]


def _training_log_of(test_path):
    return os.path.splitext(test_path)[0] + TRAIN_SUFFIX


def unique_names(paths, names):
    """The names made unique: runs that share a name are told apart by as
    few of their parent directories as it takes, and, where that cannot
    (one log given twice), by a number."""
    result = list(names)
    for name in set(names):
        group = [index for index, other in enumerate(names) if other == name]
        if len(group) < 2:
            continue
        parents = [os.path.abspath(os.path.dirname(paths[index])).split(os.sep) for index in group]
        labelled = [['/'.join([part for part in parts[-depth:] if part] + [name])
                     for parts in parents]
                    for depth in range(1, max(len(parts) for parts in parents) + 1)]
        most = len(set(labelled[-1]))
        if most == 1:
            continue
        labels = next(labels for labels in labelled if len(set(labels)) == most)
        for index, label in zip(group, labels):
            result[index] = label
    seen = {}
    for index, name in enumerate(result):
        seen[name] = seen.get(name, 0) + 1
        if seen[name] > 1:
            result[index] = '%s #%d' % (name, seen[name])
    return result


def run_names(run_paths):
    """The names of the runs in the legend and the summary, unique, and
    readable whatever bytes their file names hold (errors.printable)."""
    return unique_names([run_path.path for run_path in run_paths],
                        [printable(run_path.name or reader.run_name(run_path.path))
                         for run_path in run_paths])


def read_run(run_path):
    """reader.read of one path (reader.read_test_log of an evaluation-only
    run's), without the rows a resumed run replaced; a CommandError naming
    it when it cannot be read or holds no rows."""
    try:
        if run_path.evaluation_only:
            return read_test_log(run_path.path)
        return reader.read(run_path.path, keep_superseded=False)
    except reader.RunLogError as error:
        raise CommandError(naming(run_path.path, error))
    except EnvironmentError as error:
        raise CommandError('%s: %s' % (run_path.path, one_line(error.strerror or error)))


def warn_of_several_runs(path, new_run, what_is_done):
    """The one line that tells of a log holding several runs (a NewRun of
    the reader says where the last begins) and of what the command does
    with them: 'the last one is drawn'."""
    warn('%s: holds %d runs (%s); %s' % (path, new_run.runs, new_run.describe(), what_is_done))


def read_runs(run_paths, what_is_done):
    """Every run read in turn, as the curves to draw with unique names; the
    first run that cannot be read raises its CommandError. A log of several
    runs gives its last one, and a warning that ends in what_is_done."""
    read = []
    for run_path in run_paths:
        run = read_run(run_path)
        for warning in run.warnings:
            warn(warning)
        if run.new_run is not None:
            warn_of_several_runs(run_path.path, run.new_run, what_is_done)
        read.append(run)
    names = run_names(run_paths)
    return [curves.RunCurves(name, run.train, run.test) for name, run in zip(names, read)]


class Importing(object):
    """Modules imported in a thread of their own, begun at once, while the
    caller reads the logs: the reader scans bytes without the interpreter's
    lock, so the imports' Python code runs meanwhile. A module that the
    caller imports itself waits for the thread's import of it; one that
    fails to import fails again, in the caller's thread, where it is
    imported for use."""

    def __init__(self, module_names):
        # Not a daemon: when the command ends early the interpreter waits
        # for the imports rather than tear them down half way.
        self.thread = threading.Thread(target=self.import_all, args=(module_names,),
                                       name='curvedeck imports')
        self.thread.start()

    @staticmethod
    def import_all(module_names):
        for name in module_names:
            try:
                importlib.import_module(name)
            except Exception:  # met again where the module is used
                return

    def wait(self):
        self.thread.join()


def check_x_axis(runs, run_paths, x_axis):
    """An x axis that needs a column of the runs' tables (see XAxis.column:
    Seconds for time, Epoch for the log's own epochs) needs it in every
    table of every run; a CommandError names the first run without it."""
    column = x_axis.column
    if column is None:
        return
    for run, run_path in zip(runs, run_paths):
        if all(column in table.columns for _, table in run.tables()):
            continue
        message = '%s: no %s column for --x %s' % (run_path.path, column, x_axis.name)
        if column == reader.EPOCHS:
            message += ' (--epoch-iters N counts epochs from the iterations)'
        raise CommandError(message)
