"""The runs a command is given: the paths on its command line turned into
the logs to read (a directory is every run in it), read with the reader,
and given names that tell them apart."""
from __future__ import absolute_import, division, print_function

import importlib
import os
import threading

from log import curves, reader
from log.cli.errors import CommandError, naming, one_line, printable


class RunPath(object):
    """A log to read: its path, and the RUN of the command line it came
    from (the same path, or the directory holding it)."""

    def __init__(self, path, given):
        self.path = path
        self.given = given


def find_run_paths(arguments):
    """The logs named by the command line's RUNs, in order: a file is one
    run; a directory is every run in it (see reader.runs_in_directory)."""
    found = []
    for given in arguments:
        if os.path.isdir(given):
            paths = reader.runs_in_directory(given)
            if not paths:
                raise CommandError('%s: no run logs in it (console logs, or parsed '
                                   'training logs named *.train)' % given)
            found.extend(RunPath(path, given) for path in paths)
        else:
            found.append(RunPath(given, given))
    return found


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
                        [printable(reader.run_name(run_path.path)) for run_path in run_paths])


def read_run(run_path):
    """reader.read of one path; a CommandError naming it when it cannot be
    read or holds no rows."""
    try:
        return reader.read(run_path.path)
    except reader.RunLogError as error:
        raise CommandError(naming(run_path.path, error))
    except EnvironmentError as error:
        raise CommandError('%s: %s' % (run_path.path, one_line(error.strerror or error)))


def read_runs(run_paths):
    """Every run read in turn, as the curves to draw with unique names; the
    first run that cannot be read raises its CommandError."""
    read = [read_run(run_path) for run_path in run_paths]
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
    """Time on the x axis needs each run's Seconds column."""
    if x_axis == 'iters':
        return
    for run, run_path in zip(runs, run_paths):
        if reader.SECONDS not in run.train.columns:
            raise CommandError('%s: no %s column for --x %s' % (run_path.path, reader.SECONDS,
                                                                 x_axis))
