"""Which files are logs: the kind of a file told from its first bytes by the
C++ reader's own test, the runs that a directory holds, and the runs that
files given one by one stand for."""
from __future__ import absolute_import, division, print_function

import os

from log import runlog
from log.reader.names import TEST_SUFFIX, TRAIN_SUFFIX

# How much of a file is read to tell its kind: the first lines of a
# console log may be other programs' messages.
SNIFF_BYTES = 1 << 16


def log_kind(path):
    """'console', 'parsed' or None (no log, or a file that cannot be read),
    from the first bytes of the file."""
    try:
        with open(path, 'rb') as log_file:
            start = log_file.read(SNIFF_BYTES)
    except EnvironmentError:
        return None
    return runlog.log_kind(start)


def runs_in_directory(directory):
    """The logs of the runs in a directory, by name: its parsed training logs
    (X.train, read with their X.test) and its console logs; when a console
    log X sits beside the X.train made from it, the console log stands for
    both. Hidden files and everything else are passed over."""
    names = sorted(name for name in os.listdir(directory) if not name.startswith('.'))
    console, parsed = [], []
    for name in names:
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.endswith(TEST_SUFFIX):
            continue
        if name.endswith(TRAIN_SUFFIX):
            parsed.append(name)
        elif log_kind(path) == 'console':
            console.append(name)
    parsed = [name for name in parsed if name[:-len(TRAIN_SUFFIX)] not in console]
    return [os.path.join(directory, name) for name in sorted(console + parsed)]


class RunFiles(object):
    """The files of one run among those given: `path` the log to read (a
    console log, a parsed training log X.train, or the test log X.test of
    a run without a training log), `evaluation_only` in that last case,
    and `given`, the paths given that stand for this run."""

    def __init__(self, path, evaluation_only, given):
        self.path = path
        self.evaluation_only = evaluation_only
        self.given = given

    def __repr__(self):
        return '<RunFiles %r%s, given as %r>' % (
            self.path, ' (evaluation only)' if self.evaluation_only else '', self.given)


# What a file given is to its run.
CONSOLE_LOG, TRAINING_LOG, TEST_LOG = 'console log', 'training log', 'test log'


def _role(path):
    """What a file given is to its run: its parsed training log (X.train),
    its parsed test log (X.test; a console log named so is a run's console
    log all the same), or its console log (any other file).
    (role, the run's console log path X)."""
    if path.endswith(TRAIN_SUFFIX):
        return TRAINING_LOG, path[:-len(TRAIN_SUFFIX)]
    if path.endswith(TEST_SUFFIX) and log_kind(path) != 'console':
        return TEST_LOG, path[:-len(TEST_SUFFIX)]
    return CONSOLE_LOG, path


def _stem_key(stem):
    return os.path.normcase(os.path.abspath(stem))


def runs_of_files(paths):
    """The runs that files given one by one stand for, in the order of the
    first file of each: the console log X and its parsed logs X.train and
    X.test given together are one run, read from the console log; X.train
    and X.test together are one run, read from X.train; X.test given alone
    means the run beside it (X.train, else the console log X), and is an
    evaluation-only run when there is neither. A file given twice is two
    runs, as it was given."""
    found = []  # ({role: path}, the paths given), one per run
    by_stem = {}
    for path in paths:
        role, stem = _role(path)
        key = _stem_key(stem)
        index = by_stem.get(key)
        if index is None or role in found[index][0]:
            by_stem[key] = len(found)
            found.append(({role: path}, [path]))
            continue
        found[index][0][role] = path
        found[index][1].append(path)
    return [_run_files(roles, given) for roles, given in found]


def _run_files(roles, given):
    """The RunFiles of one run's files given: its console log where it was
    given, else its training log, else the log beside its test log."""
    if CONSOLE_LOG in roles:
        return RunFiles(roles[CONSOLE_LOG], False, given)
    if TRAINING_LOG in roles:
        return RunFiles(roles[TRAINING_LOG], False, given)
    test_path = roles[TEST_LOG]
    beside = test_path[:-len(TEST_SUFFIX)]
    if os.path.isfile(beside + TRAIN_SUFFIX):
        return RunFiles(beside + TRAIN_SUFFIX, False, given)
    if os.path.isfile(beside) and log_kind(beside) == 'console':
        return RunFiles(beside, False, given)
    return RunFiles(test_path, True, given)
