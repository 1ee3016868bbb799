"""The Hugging Face Trainer's state (trainer_state.json), its log_history
read into a run's tables: a training entry (loss, learning_rate, grad_norm)
a row of the training table, an evaluation entry (eval_loss, eval_<metric>)
one of the test table, each at its `step`, with its `epoch` (a float, in
epochs done); the summary entry at the end of a finished run (train_loss,
train_runtime, total_flos...) is no point. The entries carry no wall-clock
time. A run's output folder, with its checkpoint-N/ folders, is one run:
read from the newest state it holds (the highest global_step, the
folder's own trainer_state.json among them)."""
from __future__ import absolute_import, division, print_function

import collections
import json
import os
import re

from log.reader.format_tables import is_evaluation_series, make_table, only
from log.reader.log_file import log_error, read_whole
from log.reader.names import EPOCHS, LEARNING_RATE
from log.reader.records import Records

STATE_FILE = 'trainer_state.json'
CHECKPOINT_FOLDER = re.compile(r'checkpoint-(\d+)$')
# The keys of the summary entry that ends a finished run.
SUMMARY_KEYS = frozenset(['train_runtime', 'total_flos', 'train_samples_per_second'])
NOT_SERIES = frozenset(['step', 'epoch'])
LEARNING_RATE_KEY = 'learning_rate'


def run_folder_states(directory):
    """The trainer states of a run's output folder that may be its newest:
    its own trainer_state.json, and that of its checkpoint-N/ folder with
    the highest N; [] when it holds neither."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    own = os.path.join(directory, STATE_FILE)
    states = [own] if os.path.isfile(own) else []
    numbered = []
    for name in names:
        found = CHECKPOINT_FOLDER.match(name)
        state = os.path.join(directory, name, STATE_FILE)
        if found and os.path.isfile(state):
            numbered.append((int(found.group(1)), state))
    if numbered:
        states.append(max(numbered)[1])
    return states


def state_file(path):
    """The state file to read for `path`: itself, or of a run's output
    folder the newest of its states by global_step (its own on a tie)."""
    if not os.path.isdir(path):
        return path
    states = run_folder_states(path)
    if not states:
        raise log_error(path, 'no %s in it nor in checkpoint-N folders' % STATE_FILE)
    newest = [(load_state(state).get('global_step') or 0, -index, state)
              for index, state in enumerate(states)]
    return max(newest)[2]


def load_state(path):
    """The state's JSON object. Raises RunLogError naming the file and line."""
    text = read_whole(path)
    try:
        state = json.loads(text.decode('utf-8'), object_pairs_hook=collections.OrderedDict)
    except ValueError as error:
        line = getattr(error, 'lineno', None)
        if line is None:  # 2.7 says it in the message alone
            found = re.search(r': line (\d+) ', str(error))
            line = int(found.group(1)) if found else 0
        message = getattr(error, 'msg', None) or str(error).split(': line ')[0]
        raise log_error(path, 'not a trainer state, no JSON: %s' % message, line)
    except RuntimeError:  # RecursionError on 3
        raise log_error(path, 'not a trainer state: JSON nested too deeply')
    if not isinstance(state, dict) or not isinstance(state.get('log_history'), list):
        raise log_error(path, 'not a trainer state: no log_history list')
    return state


def read_trainer_state(path):
    """(training table, test table or None, the file read) of a trainer
    state or of a run's output folder."""
    path = state_file(path)
    history = load_state(path)['log_history']
    records = Records()
    for entry in history:
        if isinstance(entry, dict) and 'step' in entry and not SUMMARY_KEYS & set(entry):
            records.add(entry)
    cells, _ = records.columns()
    if 'step' not in cells:
        from log.reader.log_file import empty_frame
        from log.reader.names import ITERATIONS
        return empty_frame([ITERATIONS]), None, path
    steps = cells['step']
    axes = {EPOCHS: cells['epoch'].values} if 'epoch' in cells else {}
    train_series, test_series = [], []
    for name, column in cells.items():
        if name in NOT_SERIES:
            continue
        column = only(column, steps.present)
        if name == LEARNING_RATE_KEY:
            train_series.append((LEARNING_RATE, column))
        elif is_evaluation_series(name):
            test_series.append((name, column))
        else:
            train_series.append((name, column))
    train = make_table(steps.values, axes, train_series)
    test = make_table(steps.values, axes, test_series)
    return train, (test if len(test.index) else None), path
