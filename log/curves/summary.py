"""The summary of a set of runs: one row per run with how far it got, its
best test accuracy and lowest test loss and where they were reached, its
last training loss and its speed; printed as an aligned table, written as
CSV or JSON."""
from __future__ import absolute_import, division, print_function

import collections
import json
import math
import os

import numpy

from log import files
from log.curves.columns import accuracy_column, finite_ends, has_rows, main_loss_column
from log.curves.smoothing import smooth
from log.curves.x_axis import elapsed
from log.reader import ITERATIONS, SECONDS

# The columns (CSV) or keys (JSON), in order.
COLUMNS = ('run', 'iterations', 'best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
           'lowest_test_loss_iteration', 'last_train_loss', 'iterations_per_second')
# Their headings in the printed table.
HEADINGS = ('run', 'iterations', 'best accuracy', 'at iteration', 'lowest test loss',
            'at iteration', 'last train loss', 'iterations/s')
ITERATION_COLUMNS = ('iterations', 'best_accuracy_iteration', 'lowest_test_loss_iteration')
FORMATS = ('.csv', '.json')


def summarize(run, smooth_weight=0.0, span=None, x_axis='iters'):
    """The summary row of a run (a RunCurves) as an ordered dict of
    COLUMNS; a value the run lacks is None. The last training loss is the
    last value of the curve drawn for it: smoothed with smooth_weight over
    the figure's x span when that is above 0."""
    row = collections.OrderedDict((column, None) for column in COLUMNS)
    row['run'] = run.name
    row['iterations'] = _last_iteration(run)
    test = run.test
    accuracy = accuracy_column(test) if has_rows(test) else None
    if accuracy is not None:
        row['best_accuracy'], row['best_accuracy_iteration'] = _extreme(test, accuracy, max)
    test_loss = main_loss_column(test) if has_rows(test) else None
    if test_loss is not None:
        row['lowest_test_loss'], row['lowest_test_loss_iteration'] = _extreme(
            test, test_loss, min)
    row['last_train_loss'] = _last_train_loss(run, smooth_weight, span, x_axis)
    row['iterations_per_second'] = _speed(run)
    return row


def _finite(value):
    return value is not None and not (math.isnan(value) or math.isinf(value))


def _number(value):
    """A float, or None for a missing or non-finite value."""
    value = float(value)
    return value if _finite(value) else None


def _last_iteration(run):
    """The highest iteration logged: the last row's, as the iterations of a
    RunCurves' tables rise."""
    ends = [table[ITERATIONS].values[-1] for table in (run.train, run.test)
            if has_rows(table)]
    return _number(max(ends)) if ends else None


def _extreme(table, column, choose):
    """(highest or lowest finite value of column, iteration of its first row)."""
    values = table[column].values
    row = values.argmax() if choose is max else values.argmin()
    if not numpy.isfinite(values[row]):
        # NaN (which argmax and argmin return first) or infinity: find the
        # extreme among the finite values.
        finite = numpy.flatnonzero(numpy.isfinite(values))
        if len(finite) == 0:
            return None, None
        position = values[finite].argmax() if choose is max else values[finite].argmin()
        row = finite[position]
    return _number(values[row]), _number(table[ITERATIONS].values[row])


def _last_train_loss(run, smooth_weight, span, x_axis):
    loss = main_loss_column(run.train)
    if loss is None:
        return None
    values = run.train[loss].values
    if smooth_weight > 0:
        x = run.x(run.train, x_axis)
        values = smooth(x, values, smooth_weight, span)
    ends = finite_ends(values)
    return None if ends is None else _number(values[ends[1]])


def _speed(run):
    """Iterations per second of training: the iterations between the first
    and the last training row over the run's time between them."""
    train = run.train
    if SECONDS not in train.columns or len(train.index) < 2:
        return None
    iterations = train[ITERATIONS].values
    ends = finite_ends(iterations, train[SECONDS].values)
    if ends is None:
        return None
    # The run's time at the two rows alone, not the whole column.
    first, last = ends
    rows = numpy.array([first, last])
    seconds = elapsed(iterations[rows], train[SECONDS].values[rows], run.offsets)
    duration = seconds[1] - seconds[0]
    if not duration > 0:
        return None
    return _number((iterations[last] - iterations[first]) / duration)


# Text.

def _cell(column, value):
    """A value as the table shows it: iterations whole, the rest to six
    significant digits, '-' for a missing value."""
    if value is None:
        return '-'
    if column == 'run':
        return value
    if column in ITERATION_COLUMNS and float(value).is_integer():
        return '%d' % value
    return '%.6g' % value


def format_table(rows):
    """The rows as an aligned table: the run's name to the left, numbers to
    the right, one line per run under a heading line."""
    lines = [list(HEADINGS)] + [[_cell(column, row[column]) for column in COLUMNS]
                                for row in rows]
    widths = [max(_width(line[index]) for line in lines) for index in range(len(COLUMNS))]
    text = []
    for line in lines:
        cells = [line[0] + ' ' * (widths[0] - _width(line[0]))]
        cells += [' ' * (width - _width(cell)) + cell for cell, width in zip(line[1:], widths[1:])]
        text.append('  '.join(cells).rstrip())
    return '\n'.join(text) + '\n'


def _width(cell):
    """The characters a cell shows (a name on Python 2 is UTF-8 bytes)."""
    return len(cell.decode('utf-8', 'replace') if isinstance(cell, bytes) else cell)


def _exact(column, value):
    """A value as CSV and JSON hold it: iterations as integers when whole,
    other numbers with every digit (repr), None where missing."""
    if value is None or column == 'run':
        return value
    if column in ITERATION_COLUMNS and float(value).is_integer():
        return int(value)
    return value


def _csv_field(value):
    if value is None:
        return ''
    if isinstance(value, float):
        text = repr(value)
    elif isinstance(value, bytes):  # a name on Python 2
        text = value.decode('utf-8', 'replace')
    else:
        text = u'%s' % (value,)
    if any(character in text for character in ',"\r\n'):
        text = u'"%s"' % text.replace('"', '""')
    return text


def to_csv(rows):
    lines = [','.join(COLUMNS)]
    for row in rows:
        lines.append(u','.join(_csv_field(_exact(column, row[column])) for column in COLUMNS))
    return u'\n'.join(lines) + u'\n'


def to_json(rows):
    objects = [collections.OrderedDict((column, _exact(column, row[column])) for column in COLUMNS)
               for row in rows]
    return json.dumps(objects, indent=2, separators=(',', ': '), allow_nan=False) + '\n'


def summary_format(path):
    """'.csv' or '.json' from the path's extension, None for any other."""
    extension = os.path.splitext(path)[1].lower()
    return extension if extension in FORMATS else None


def write_summary(path, rows):
    """Writes the rows to path, as CSV or JSON by its extension, atomically
    (files.WriteError when it cannot)."""
    text = to_json(rows) if summary_format(path) == '.json' else to_csv(rows)
    if not isinstance(text, bytes):
        text = text.encode('utf-8')
    files.write_atomically(path, text)
