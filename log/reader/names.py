"""What the reader knows of a log's names: the columns every table starts
with, the suffixes of parsed logs and of a run's name. Said here once; the
C++ reader writes the same three leading columns."""
from __future__ import absolute_import, division, print_function

import os

ITERATIONS = 'NumIters'
SECONDS = 'Seconds'
LEARNING_RATE = 'LearningRate'
# The epochs of a log that counts them (JSON lines, trainer states and CSV
# files): an axis column, not a series. Not one of the leading columns,
# which the C++ reader writes.
EPOCHS = 'Epoch'
# The columns every table has before its outputs.
LEADING_COLUMNS = (ITERATIONS, SECONDS, LEARNING_RATE)

# A parsed training log X.train and its test log X.test, as the log
# converter names them beside the console log X.
TRAIN_SUFFIX = '.train'
TEST_SUFFIX = '.test'
# Suffixes that are not part of a run's name.
NAME_SUFFIXES = (TRAIN_SUFFIX, TEST_SUFFIX, '.log', '.txt', '.csv', '.json', '.jsonl')
# The files that trainers give one fixed name in a folder of the run's own
# (MMEngine's in the run's vis_data/): the run is named after the folder.
FIXED_LOG_NAMES = ('metrics.json', 'scalars.json', 'trainer_state.json', 'metrics.csv',
                   'results.csv')
RUN_SUBFOLDERS = ('vis_data',)
# The phase folders that Keras writes a run's event files to, below the run.
KERAS_PHASES = ('train', 'validation')
# TensorBoard takes a file for an event file when its name holds this.
EVENT_FILE_MARK = 'tfevents'


def run_name(path):
    """The log's file name without its suffixes: 'a/mnist.log.train' ->
    'mnist'. A log of a fixed name is named after its folder:
    'runs/exp3/results.csv' -> 'exp3'. So is an event file, a Keras phase
    folder skipped: 'logs/run1/train/events.out.tfevents.1708622056.host'
    -> 'run1'; and a phase folder given itself is named after its run:
    'logs/run1/train' (a directory) -> 'run1'."""
    name = os.path.basename(os.path.normpath(path)) if path else path
    if EVENT_FILE_MARK in name or (name in KERAS_PHASES and os.path.isdir(path)):
        folder = os.path.dirname(os.path.abspath(path))
        if EVENT_FILE_MARK in name and os.path.basename(folder) in KERAS_PHASES:
            folder = os.path.dirname(folder)
        return os.path.basename(folder) or name
    if name in FIXED_LOG_NAMES:
        folder = os.path.dirname(os.path.abspath(path))
        if os.path.basename(folder) in RUN_SUBFOLDERS:
            folder = os.path.dirname(folder)
        name = os.path.basename(folder) or name
    while True:
        stem, suffix = os.path.splitext(name)
        if not stem or suffix.lower() not in NAME_SUFFIXES:
            return name
        name = stem


def parsed_log_paths(console_log, out_dir=None):
    """The training and test logs that the converter makes of a console
    log: X.train and X.test, beside it or in out_dir."""
    directory = os.path.dirname(console_log) if out_dir is None else out_dir
    name = os.path.basename(console_log)
    return (os.path.join(directory, name + TRAIN_SUFFIX),
            os.path.join(directory, name + TEST_SUFFIX))


def paired_test_path(path):
    """The test log that a converter writes beside a training log X.train:
    X.test, when it exists."""
    if not path.endswith(TRAIN_SUFFIX):
        return None
    test_path = path[:-len(TRAIN_SUFFIX)] + TEST_SUFFIX
    return test_path if os.path.exists(test_path) else None
