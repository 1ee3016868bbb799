"""Logs that hold several runs: the log of a run of another net appended to
that of an earlier one (`train ... >> run.log` twice). The rows read are
the last run's, by its own columns.

The scan hands each table over in parts, one per list of column names. A
part whose outputs are others than those of the part before, and whose
first iteration falls back to at or below the last iteration of the rows
before it, begins a new run: another net, started again. A run whose
outputs change as it goes on, its iterations rising, stays one run (one
table of all its columns), and so does a run resumed from its snapshot,
whose outputs are the same (see resumed.py). Each table is followed on its
own: a new run whose test outputs are those of the run before shows in its
training table alone, and its test rows are those of a resumed run."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader.names import ITERATIONS, LEADING_COLUMNS
from log.reader.table_parts import rows_of

TABLE_NAMES = {'train': 'training', 'test': 'test'}


class NewRun(object):
    """Where the last of the runs of a log begins, as one table shows it:
    `runs`, how many runs the table held up to it (this one counted);
    `table`, 'train' or 'test'; `outputs`, the new run's outputs there;
    `iteration`, the first iteration of its rows; `fell_back_from`, the last
    iteration of the rows before."""

    def __init__(self, runs, table, outputs, iteration, fell_back_from):
        self.runs = runs
        self.table = table
        self.outputs = outputs
        self.iteration = iteration
        self.fell_back_from = fell_back_from

    def describe(self):
        """What shows the new run, for a message: 'new training outputs
        loss_c, loss_f as the iterations fall back from 400 to 0'."""
        return 'new %s outputs %s as the iterations fall back from %s to %s' % (
            TABLE_NAMES[self.table], ', '.join(self.outputs), number_text(self.fell_back_from),
            number_text(self.iteration))

    def __repr__(self):
        return '<NewRun %d of a log: %s>' % (self.runs, self.describe())


def number_text(value):
    return '%d' % value if float(value).is_integer() else '%g' % value


def outputs_of(names):
    return tuple(str(name) for name in names if name not in LEADING_COLUMNS)


def iteration_column(names, rows):
    """The iterations of a part's rows (a view of the rows), or None when the
    part has no NumIters column."""
    names = list(names)
    if ITERATIONS not in names:
        return None
    return rows_of(names, rows)[:, names.index(ITERATIONS)]


def first_finite(values):
    """The first finite value, or None; found at once in the usual case."""
    if len(values) and numpy.isfinite(values[0]):
        return float(values[0])
    finite = numpy.flatnonzero(numpy.isfinite(values))
    return float(values[finite[0]]) if len(finite) else None


def last_finite(values):
    if len(values) and numpy.isfinite(values[-1]):
        return float(values[-1])
    finite = numpy.flatnonzero(numpy.isfinite(values))
    return float(values[finite[-1]]) if len(finite) else None


class TableRuns(object):
    """The runs of one table, followed part by part over the scans of a log:
    the outputs of the last part seen and the last iteration of its rows."""

    def __init__(self, table):
        self.table = table
        self.outputs = None
        self.last_iteration = None
        self.runs = 1
        # The NewRun that began in the entries last given, or None.
        self.begun = None

    def last_run(self, entries):
        """The entries (the (names, rows) parts of a scan) that belong to the
        last run; self.begun tells of a run that begins among them."""
        start, begun = 0, None
        for index, (names, rows) in enumerate(entries):
            outputs = outputs_of(names)
            iterations = iteration_column(names, rows)
            first = None if iterations is None else first_finite(iterations)
            if (self.outputs is not None and set(outputs) != set(self.outputs) and
                    first is not None and self.last_iteration is not None and
                    first <= self.last_iteration):
                self.runs += 1
                begun = NewRun(self.runs, self.table, outputs, first, self.last_iteration)
                start = index
            self.outputs = outputs
            last = None if iterations is None else last_finite(iterations)
            if last is not None:
                self.last_iteration = last
        self.begun = begun
        return entries[start:]


def latest_new_run(*new_runs):
    """The NewRun to tell of a run: the one of the table that saw the most
    runs, the training table's of two alike; None when neither saw one."""
    found = [new_run for new_run in new_runs if new_run is not None]
    if not found:
        return None
    return max(found, key=lambda new_run: (new_run.runs, new_run.table == 'train'))
