"""The summary of a set of runs: one row per run with how far it got, its
best evaluation accuracy and lowest evaluation loss and where they were
reached, its last training loss and its speed, the names of the series
those came from, and the best and last value of every series chosen;
printed as an aligned table, written as CSV or JSON.

The series a column reports is found by the naming rule
(log.reader.metric_names): the best accuracy is that of an evaluation
series that is higher-is-better, the lowest test loss that of an
evaluation series that is lower-is-better, the last training loss that of
a training series that is lower-is-better; each of the last head of the
log that has such a series (`loss3/top-1` beside `loss1/top-1`),
preferring the metric named `accuracy` (or `loss`), then one whose name
says so, then the first. Every value is the log's own; the smoothed last
training loss is a column of its own, there only with smoothing."""
from __future__ import absolute_import, division, print_function

import collections
import json
import math
import os

import numpy

from log import files
from log.curves.columns import finite_ends, has_rows
from log.curves.metrics import choose, matches, series_of
from log.curves.smoothing import smooth
from log.curves.x_axis import elapsed
from log.reader import ITERATIONS, SECONDS
from log.reader.metric_names import (EVALUATION, HIGHER_IS_BETTER, LOWER_IS_BETTER, NEUTRAL,
                                     TRAINING, words)

# The columns (CSV) or keys (JSON) every summary starts with, in order:
# programs read them by these names.
COLUMNS = ('run', 'iterations', 'best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
           'lowest_test_loss_iteration', 'last_train_loss', 'iterations_per_second')
# Their headings in the printed table.
HEADINGS = ('run', 'iterations', 'best accuracy', 'at iteration', 'lowest test loss',
            'at iteration', 'last train loss', 'iterations/s')
# The last training loss as the smoothed curve ends: a key of its own,
# after COLUMNS, only in the summary of a smoothed figure.
SMOOTHED = 'last_train_loss_smoothed'
SMOOTHED_HEADING = 'last train loss (smoothed)'
# The names of the series the values of COLUMNS come from, after COLUMNS:
# (the key of the name, the heading of the value).
NAME_KEYS = (('best_accuracy_name', 'best accuracy'),
             ('lowest_test_loss_name', 'lowest test loss'),
             ('last_train_loss_name', 'last train loss'))
# Every series chosen, under this key: one object per series.
METRICS = 'metrics'
METRIC_KEYS = ('name', 'table', 'phase', 'head', 'metric', 'kind', 'best', 'best_iteration',
               'last', 'last_iteration')
# The values of a series that the CSV has a column for, each named
# '<table> <series> <value>'.
METRIC_VALUES = ('best', 'best_iteration', 'last', 'last_iteration')
ITERATION_COLUMNS = ('iterations', 'best_accuracy_iteration', 'lowest_test_loss_iteration',
                     'best_iteration', 'last_iteration')
FORMATS = ('.csv', '.json')
# The metrics a column prefers among those of its kind, the name itself first.
ACCURACY_WORDS = ('accuracy', 'acc', 'accu')
LOSS_WORDS = ('loss', 'losses')
# Words that say a series is the whole of the parts logged beside it.
WHOLE_WORDS = frozenset(['total', 'overall', 'sum', 'all'])


def summarize_runs(runs, smooth_weight=0.0, span=None, x_axis='iters', metrics=None):
    """The summary rows of the runs (RunCurves), limited to the series that
    the --metric patterns `metrics` match (all without). Raises
    UnknownMetric when a pattern matches no series of any run."""
    if metrics:
        choose([series for run in runs for series in series_of(run)], metrics)
    return [summarize(run, smooth_weight, span, x_axis, metrics) for run in runs]


def summarize(run, smooth_weight=0.0, span=None, x_axis='iters', metrics=None):
    """The summary row of a run (a RunCurves) as an ordered dict: COLUMNS,
    SMOOTHED when smooth_weight is above 0 (the last training loss smoothed
    with it over the figure's x span), the NAME_KEYS, and METRICS, the list
    of every chosen series' values. A value the run lacks is None. Of the
    run's series only those that the patterns `metrics` match count."""
    chosen = [series for series in series_of(run)
              if not metrics or any(matches(pattern, series) for pattern in metrics)]
    accuracy = main_series(chosen, EVALUATION, HIGHER_IS_BETTER, ACCURACY_WORDS)
    test_loss = main_series(chosen, EVALUATION, LOWER_IS_BETTER, LOSS_WORDS)
    train_loss = main_series(chosen, TRAINING, LOWER_IS_BETTER, LOSS_WORDS)
    row = collections.OrderedDict((column, None) for column in COLUMNS)
    row['run'] = run.name
    row['iterations'] = _last_iteration(run)
    if accuracy is not None:
        row['best_accuracy'], row['best_accuracy_iteration'] = _extreme(
            _table(run, accuracy), accuracy.column, max)
    if test_loss is not None:
        row['lowest_test_loss'], row['lowest_test_loss_iteration'] = _extreme(
            _table(run, test_loss), test_loss.column, min)
    if train_loss is not None:
        row['last_train_loss'] = _last(_table(run, train_loss), train_loss.column)[0]
    row['iterations_per_second'] = _speed(run)
    if smooth_weight > 0:
        row[SMOOTHED] = (None if train_loss is None else
                         _last_smoothed(run, train_loss, smooth_weight, span, x_axis))
    for (key, _), series in zip(NAME_KEYS, (accuracy, test_loss, train_loss)):
        row[key] = None if series is None else series.column
    row[METRICS] = [_series_summary(run, series) for series in chosen]
    return row


def main_series(all_series, phase, kind, preferred):
    """The series of `phase` and `kind` that a summary column reports: of
    the last head that has one, the one whose metric is the first of the
    `preferred` words, else one whose metric has one of them and says it
    is the whole (detectron2's total_loss over its loss_box_reg and
    loss_cls parts), else one whose metric has one of them, else the
    first; None when there is none."""
    candidates = [series for series in all_series
                  if series.described.phase == phase and series.described.kind == kind]
    if not candidates:
        return None
    last_head = candidates[-1].described.head
    of_head = [series for series in candidates if series.described.head == last_head]

    def rank(series):
        metric = series.described.metric
        if metric.lower() == preferred[0]:
            return 0
        metric_words = words(metric)
        if not any(word in preferred for word in metric_words):
            return 3
        return 1 if any(word in WHOLE_WORDS for word in metric_words) else 2
    return min(of_head, key=rank)


def _table(run, series):
    return run.train if series.table == 'train' else run.test


def _series_summary(run, series):
    described = series.described
    table = _table(run, series)
    best = best_iteration = None
    if described.kind != NEUTRAL:
        best, best_iteration = _extreme(table, series.column,
                                        max if described.kind == HIGHER_IS_BETTER else min)
    last, last_iteration = _last(table, series.column)
    return collections.OrderedDict([
        ('name', series.column), ('table', series.table), ('phase', described.phase),
        ('head', described.head), ('metric', described.metric), ('kind', described.kind),
        ('best', best), ('best_iteration', best_iteration),
        ('last', last), ('last_iteration', last_iteration)])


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


def _extreme(table, column, choose_extreme):
    """(highest or lowest finite value of column, iteration of its first row)."""
    values = table[column].values
    if len(values) == 0:
        return None, None
    row = values.argmax() if choose_extreme is max else values.argmin()
    if not numpy.isfinite(values[row]):
        # NaN (which argmax and argmin return first) or infinity: find the
        # extreme among the finite values.
        finite = numpy.flatnonzero(numpy.isfinite(values))
        if len(finite) == 0:
            return None, None
        position = values[finite].argmax() if choose_extreme is max else values[finite].argmin()
        row = finite[position]
    return _number(values[row]), _number(table[ITERATIONS].values[row])


def _last(table, column):
    """(the last finite value of column, its iteration), Nones for none."""
    values = table[column].values
    ends = finite_ends(values)
    if ends is None:
        return None, None
    return _number(values[ends[1]]), _number(table[ITERATIONS].values[ends[1]])


def _last_smoothed(run, series, smooth_weight, span, x_axis):
    """The last value of the series' curve as a figure smoothed with
    smooth_weight over its x span draws it."""
    table = _table(run, series)
    values = smooth(run.x(table, x_axis), table[series.column].values, smooth_weight, span)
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


def _table_columns(rows):
    """(keys, headings) of the printed table: COLUMNS, and the smoothed last
    training loss beside the raw one when the rows have it."""
    keys, headings = list(COLUMNS), list(HEADINGS)
    if any(SMOOTHED in row for row in rows):
        at = keys.index('last_train_loss') + 1
        keys.insert(at, SMOOTHED)
        headings.insert(at, SMOOTHED_HEADING)
    return keys, headings


def format_table(rows):
    """The rows as an aligned table: the run's name to the left, numbers to
    the right, one line per run under a heading line; then the names of
    the series the columns report (see format_names)."""
    keys, headings = _table_columns(rows)
    lines = [headings] + [[_cell(key, row.get(key)) for key in keys] for row in rows]
    widths = [max(_width(line[index]) for line in lines) for index in range(len(keys))]
    text = []
    for line in lines:
        cells = [_left(line[0], widths[0])]
        cells += [' ' * (width - _width(cell)) + cell for cell, width in zip(line[1:], widths[1:])]
        text.append('  '.join(cells).rstrip())
    return '\n'.join(text) + '\n' + format_names(rows, widths[0])


def format_names(rows, name_width=0):
    """The names of the series behind the table's columns: one line when
    every run that has a column took it from a series of the same name
    (`best accuracy: loss3/top-1, lowest test loss: loss3/loss3, ...`),
    else one line per run, after its name; nothing when no run has any."""
    used = [[(heading, row.get(key)) for key, heading in NAME_KEYS
             if row.get(key) is not None] for row in rows]
    if not any(used):
        return ''
    names_per_heading = [set(row.get(key) for row in rows if row.get(key) is not None)
                         for key, _ in NAME_KEYS]
    if all(len(names) <= 1 for names in names_per_heading):
        return _said(max(used, key=len)) + '\n'
    return ''.join('%s  %s\n' % (_left(row['run'], name_width), _said(named))
                   for row, named in zip(rows, used) if named)


def _said(named):
    return ', '.join('%s: %s' % (heading, name) for heading, name in named)


def _left(cell, width):
    return cell + ' ' * (width - _width(cell))


def _width(cell):
    """The characters a cell shows (a name on Python 2 is UTF-8 bytes)."""
    return len(cell.decode('utf-8', 'replace') if isinstance(cell, bytes) else cell)


def _exact(column, value):
    """A value as CSV and JSON hold it: iterations as integers when whole,
    other numbers with every digit (repr), None where missing."""
    if value is None or column == 'run':
        return value
    if column in ITERATION_COLUMNS and isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def csv_field(value):
    """A value as one CSV field: empty for None, a float with every digit
    (repr), quoted when it holds a comma, a quote or a line end."""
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


def _flat_keys(rows):
    """The keys of the rows that hold one value, in order: COLUMNS, then
    the others as the rows have them."""
    keys = list(COLUMNS)
    for row in rows:
        keys.extend(key for key in row if key != METRICS and key not in keys)
    return keys


def _metric_columns(rows):
    """The CSV columns of the series of all rows, '<table> <series>
    <value>', in the order the rows have the series: (column, table,
    series, value)."""
    found = []
    for row in rows:
        for metric in row.get(METRICS, ()):
            if not any(table == metric['table'] and name == metric['name']
                       for _, table, name, _ in found):
                found.extend((u'%s %s %s' % (metric['table'], _unicode(metric['name']), value),
                              metric['table'], metric['name'], value)
                             for value in METRIC_VALUES)
    return found


def _unicode(name):
    return name.decode('utf-8', 'replace') if isinstance(name, bytes) else name


def to_csv(rows):
    keys = _flat_keys(rows)
    metric_columns = _metric_columns(rows)
    lines = [u','.join([csv_field(key) for key in keys] +
                       [csv_field(column) for column, _, _, _ in metric_columns])]
    for row in rows:
        by_series = dict(((metric['table'], metric['name']), metric)
                         for metric in row.get(METRICS, ()))
        fields = [csv_field(_exact(key, row.get(key))) for key in keys]
        for _, table, name, value in metric_columns:
            metric = by_series.get((table, name))
            fields.append(csv_field(None if metric is None else _exact(value, metric[value])))
        lines.append(u','.join(fields))
    return u'\n'.join(lines) + u'\n'


def _json_object(row):
    found = collections.OrderedDict((key, _exact(key, value)) for key, value in row.items()
                                    if key != METRICS)
    found[METRICS] = [collections.OrderedDict((key, _exact(key, metric[key]))
                                              for key in METRIC_KEYS)
                      for metric in row.get(METRICS, ())]
    return found


def to_json(rows):
    return json.dumps([_json_object(row) for row in rows], indent=2, separators=(',', ': '),
                      allow_nan=False) + '\n'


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


def status_line(row):
    """A run's summary row as one line of --watch's progress:
    `mnist: iteration 1200, train loss 0.231, best accuracy 0.981 (accuracy,
    at 1000)`; the lowest evaluation loss where there is no accuracy."""
    parts = ['iteration %s' % _cell('iterations', row.get('iterations'))]
    if row.get('last_train_loss') is not None:
        parts.append('train loss %s' % _cell('last_train_loss', row['last_train_loss']))
    for key, heading in (('best_accuracy', 'best accuracy'),
                         ('lowest_test_loss', 'lowest test loss')):
        if row.get(key) is not None:
            parts.append('%s %s (%s, at %s)' % (
                heading, _cell(key, row[key]), row[key + '_name'],
                _cell(key + '_iteration', row[key + '_iteration'])))
            break
    return '%s: %s' % (row['run'], ', '.join(parts))
