"""Which files are logs: the kind of a file told from its first bytes by the
C++ reader's own test, or, in front of it, the logs of other trainers told
by their fixed names and their first line (format_kind); the runs that a
directory holds, and the runs that files given one by one stand for."""
from __future__ import absolute_import, division, print_function

import os
import re

from log import runlog
from log.reader.event_files import find_event_folders, is_event_file_name
from log.reader.event_runs import event_run_parts, is_event_file
from log.reader.names import RUN_SUBFOLDERS, TEST_SUFFIX, TRAIN_SUFFIX, run_name
from log.reader.trainer_state import run_folder_states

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


# The logs of other trainers, the kinds format_kind tells; EVENTS is a
# TensorBoard event file or a run folder of them (see event_runs.py).
JSON_LINES, TRAINER_STATE, TRAINER_CSV = 'json-lines', 'trainer-state', 'trainer-csv'
EVENTS = 'tensorboard-events'
# The names these trainers give their logs.
FIXED_NAMES = {'metrics.json': JSON_LINES, 'scalars.json': JSON_LINES,
               'trainer_state.json': TRAINER_STATE, 'metrics.csv': TRAINER_CSV,
               'results.csv': TRAINER_CSV}
JSON_LINES_SUFFIX = '.log.json'
# A CSV header with an epoch or step column.
CSV_HEADER = re.compile(br'^\s*(?:[^\r\n]*[,;\t|]\s*)?(?:epoch|step)\s*(?:[,;\t|][^\r\n]*)?$')


def format_kind(path):
    """JSON_LINES, TRAINER_STATE, TRAINER_CSV or EVENTS for a log of another
    trainer (a run's output folder with checkpoint-N/ folders is a
    TRAINER_STATE; a folder holding event files, itself or in its train/
    and validation/, is EVENTS), else None: by the file's fixed name or
    an event file's name, else by its first bytes (an event record whose
    length's checksum holds) or its first line (a JSON object; the `{` of
    a document with a log_history; a CSV header with an epoch or a step
    column) where the C++ reader takes it for no log of its own."""
    if os.path.isdir(path):
        if run_folder_states(path):
            return TRAINER_STATE
        return EVENTS if event_run_parts(path) else None
    if not os.path.isfile(path):
        # Nor is a pipe opened here: the reading of a log refuses it.
        return None
    name = os.path.basename(path)
    if name in FIXED_NAMES:
        return FIXED_NAMES[name]
    if name.endswith(JSON_LINES_SUFFIX):
        return JSON_LINES
    if is_event_file_name(name):
        return EVENTS
    try:
        with open(path, 'rb') as log_file:
            start = log_file.read(SNIFF_BYTES)
    except EnvironmentError:
        return None
    if is_event_file(path, start):
        return EVENTS
    kind = kind_of_first_line(start)
    if kind is None or runlog.log_kind(start) is not None:
        return None
    return kind


def kind_of_first_line(start):
    text = start.lstrip()
    first_line = text.split(b'\n', 1)[0].strip()
    if text.startswith(b'{'):
        if first_line != b'{':
            return JSON_LINES
        return TRAINER_STATE if b'"log_history"' in text else None
    if b'NumIters' not in first_line and CSV_HEADER.match(first_line.lower()):
        return TRAINER_CSV
    return None


def runs_in_directory(directory):
    """The logs of the runs in a directory, by name: its parsed training logs
    (X.train, read with their X.test) and its console logs; when a console
    log X sits beside the X.train made from it, the console log stands for
    both. The logs of other trainers in it (format_kind) are runs too, and
    so are those of a fixed name one folder down (version_N/metrics.csv,
    run/vis_data/scalars.json) and the run folders of trainer states; a
    run's output folder itself is its run. Every folder at or below it
    that holds event files is an event run (see event_runs_in), the
    directory's own event files that of the directory. Hidden files and
    everything else are passed over."""
    if run_folder_states(directory):
        return [directory]
    names = sorted(name for name in os.listdir(directory) if not name.startswith('.'))
    console, parsed, others = [], [], event_runs_in(directory)
    for name in names:
        path = os.path.join(directory, name)
        if os.path.isdir(path):
            others.extend(_runs_in_folder(path))
            continue
        if not os.path.isfile(path) or name.endswith(TEST_SUFFIX) or is_event_file_name(name):
            continue
        if name.endswith(TRAIN_SUFFIX):
            parsed.append(name)
        elif log_kind(path) == 'console':
            console.append(name)
        elif format_kind(path) is not None:
            others.append(path)
    parsed = [name for name in parsed if name[:-len(TRAIN_SUFFIX)] not in console]
    found = [os.path.join(directory, name) for name in console + parsed] + others
    return sorted(found)


def unreadable_files(directory):
    """The files of a directory that cannot be opened, [(path, the reason)]
    by name, hidden ones left out: runs_in_directory cannot tell whether
    such a file is a log, and passes it over. A command that finds no run
    in the directory names them."""
    found = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name.startswith('.') or not os.path.isfile(path):
            continue  # nor is a pipe opened here, which would wait for its writer
        try:
            with open(path, 'rb'):
                pass
        except EnvironmentError as error:
            found.append((path, error.strerror or str(error)))
    return found


def event_runs_in(logdir):
    """The event runs of a logdir: every folder at or below it that holds
    event files, the Keras phase folders train/ and validation/ with the
    folder above them as one run."""
    runs = []
    for folder in find_event_folders(logdir):
        path = os.path.normpath(os.path.join(logdir, *folder.run.split('/')))
        if path not in runs:
            runs.append(path)
    return runs


def run_name_in(directory, path):
    """The name of a run found in `directory`: an event run's is its path
    below the directory, as TensorBoard names runs ('a/run1'), the
    directory's own run named as the directory is; any other's is its
    log's name (names.run_name)."""
    below = os.path.relpath(path, directory)
    if below == '.' or below.startswith(os.pardir) or format_kind(path) != EVENTS \
            or not os.path.isdir(path):
        return run_name(path)
    return below.replace(os.sep, '/')


def _runs_in_folder(folder):
    """The run that a folder of a run holds: a run's output folder (trainer
    states), or a log of a fixed name in it or in its vis_data/."""
    if run_folder_states(folder):
        return [folder]
    for subfolder in ('',) + RUN_SUBFOLDERS:
        for name in sorted(FIXED_NAMES):
            path = os.path.join(folder, subfolder, name)
            if os.path.isfile(path):
                return [path]
    return []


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
