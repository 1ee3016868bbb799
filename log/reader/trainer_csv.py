"""The CSV files that trainers write, by their own column names, read into a
run's tables:

- PyTorch Lightning's CSVLogger (metrics.csv in version_N/): a `step`
  column, the global step, is NumIters; each row holds what was logged at
  one call, so the rows of a table that share a step are made one; the
  rows of a learning-rate monitor (lr-<optimizer>, an empty epoch) give
  LearningRate when there is one such column;
- Ultralytics (results.csv, its `train/`, `val/`, `metrics/` and `lr/`
  columns, names and values padded with spaces in older files): one row
  per epoch, the epoch as logged is NumIters, `val/` and `metrics/` (measured
  on the validation set) are the test table's, a `time` column (cumulative)
  is Seconds;
- Keras' CSVLogger: one row per epoch, NumIters is the epoch as logged
  (from 0), `val_` columns are the test table's, `NA` is no value, `lr` is
  LearningRate; a run appended to the file starts again at epoch 0 and
  gives way under the rule of a resumed run (resumed.py).

Every kind keeps `epoch` as the Epoch column. The separator is the one the
header shows; a row that repeats the header (a run appended with its own)
is passed over."""
from __future__ import absolute_import, division, print_function

import csv
import os
import re
import sys

import numpy

from log.reader.format_tables import Cells, is_evaluation_series, make_table, merged_steps
from log.reader.log_file import empty_frame, log_error, read_whole
from log.reader.names import EPOCHS, ITERATIONS, LEARNING_RATE, SECONDS

EPOCH_COLUMN = 'epoch'
STEP_COLUMN = 'step'
TIME_COLUMN = 'time'
SEPARATORS = (',', ';', '\t', '|')
# Cells that mean no value.
NO_VALUE = frozenset(['', 'NA', 'N/A', 'None', 'null'])
ULTRALYTICS_FILE = 'results.csv'
ULTRALYTICS_TRAINING = ('train/', 'lr/')
ULTRALYTICS_EVALUATION = ('val/', 'metrics/')
LEARNING_RATE_NAME = re.compile(r'^(lr|learning_rate)(-.*)?$')
PY3 = sys.version_info[0] >= 3


def separator_of(header):
    """The header's separator: the character after a leading `epoch`, else
    the most frequent of the usual ones (a comma when there is none)."""
    header = header.strip()
    if header.startswith(EPOCH_COLUMN) and len(header) > len(EPOCH_COLUMN):
        after = header[len(EPOCH_COLUMN)]
        if not (after.isalnum() or after in '_ /'):
            return after
    counts = [(header.count(separator), separator) for separator in SEPARATORS]
    count, separator = max(counts)
    return separator if count else ','


def csv_rows(path):
    """(the header's names, the rows of cells with their line numbers)."""
    data = read_whole(path)
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    text = data.decode('utf-8', 'replace') if PY3 else data
    lines = text.splitlines()
    if not lines or not lines[0].strip():
        raise log_error(path, 'no header line, not a trainer CSV file', 1)
    separator = separator_of(lines[0])
    rows = csv.reader(lines, delimiter=str(separator))
    try:
        header = [cell.strip() for cell in next(rows)]
        body = [(number, row) for number, row in enumerate(rows, 2)]
    except csv.Error as error:
        raise log_error(path, 'not a trainer CSV file: %s' % error)
    named = [name for name in header if name]
    for name in named:
        if named.count(name) > 1:
            raise log_error(path, 'the column %r is named twice in the header' % name, 1)
    if EPOCH_COLUMN not in header and STEP_COLUMN not in header:
        raise log_error(path, 'no epoch nor step column in the header, not a trainer CSV file', 1)
    return header, body


def number(cell):
    cell = cell.strip()
    if cell in NO_VALUE:
        return numpy.nan, False
    try:
        return float(cell), True
    except ValueError:
        return numpy.nan, False


def csv_columns(path):
    """{name: Cells} of every named column, in the header's order."""
    header, body = csv_rows(path)
    values = [[] for _ in header]
    present = [[] for _ in header]
    for number_of_line, row in body:
        cells = [cell.strip() for cell in row]
        if not any(cells) or cells == header:
            continue
        if len(cells) > len(header) and any(cells[len(header):]):
            raise log_error(path, '%d cells under a header of %d' % (len(cells), len(header)),
                            number_of_line)
        cells += [''] * (len(header) - len(cells))
        for index, cell in enumerate(cells[:len(header)]):
            value, holds = number(cell)
            values[index].append(value)
            present[index].append(holds)
    columns = []
    for name, column_values, column_present in zip(header, values, present):
        if name:
            columns.append((name, Cells(numpy.array(column_values, dtype=numpy.float64),
                                        numpy.array(column_present, dtype=bool))))
    return columns


def is_ultralytics(path, names):
    return (os.path.basename(path) == ULTRALYTICS_FILE or
            any(name.startswith(ULTRALYTICS_EVALUATION[1]) for name in names))


def read_trainer_csv(path):
    """(training table, test table or None) of a trainer's CSV file. Raises
    RunLogError for a file that is no such file (no epoch nor step column,
    a column named twice, a row longer than the header)."""
    columns = csv_columns(path)
    by_name = dict(columns)
    names = [name for name, _ in columns]
    axes = {EPOCHS: by_name[EPOCH_COLUMN].values} if EPOCH_COLUMN in by_name else {}
    lightning = STEP_COLUMN in by_name
    ultralytics = not lightning and is_ultralytics(path, names)
    iterations = by_name[STEP_COLUMN if lightning else EPOCH_COLUMN].values
    if ultralytics and TIME_COLUMN in by_name:
        axes[SECONDS] = by_name[TIME_COLUMN].values
    learning_rates = [name for name in names if LEARNING_RATE_NAME.match(name)]
    train_series, test_series = [], []
    for name, cells in columns:
        if name in (EPOCH_COLUMN, STEP_COLUMN) or (ultralytics and name == TIME_COLUMN):
            continue
        if len(learning_rates) == 1 and name == learning_rates[0]:
            train_series.append((LEARNING_RATE, cells))
        elif is_evaluation_column(name, ultralytics):
            test_series.append((name, cells))
        else:
            train_series.append((name, cells))
    if not train_series and not test_series:
        return empty_frame([ITERATIONS]), None
    train = make_table(iterations, axes, train_series)
    test = make_table(iterations, axes, test_series)
    if lightning:
        train, test = merged_steps(train), merged_steps(test)
    return train, (test if len(test.index) else None)


def is_evaluation_column(name, ultralytics):
    if ultralytics and name.startswith(ULTRALYTICS_TRAINING):
        return False
    if ultralytics and name.startswith(ULTRALYTICS_EVALUATION):
        return True
    return is_evaluation_series(name)
