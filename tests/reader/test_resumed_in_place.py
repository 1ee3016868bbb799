"""The rule of a resumed run worked out a stretch of rows at a time, and the
reader's tables that drop the replaced rows in place: the same rows as
the rule applied to the whole table, across the stretches' ends and the
parts of a table."""
from __future__ import absolute_import, division, print_function

import numpy
import pandas
import pytest

from log import runs
from log.reader import resumed

from support.console_logs import console_log, short_run, write_bytes

NAN = float('nan')


def kept_by_definition(iterations):
    """The rule as it is said: a row with a finite iteration is kept when
    every later row's finite iteration is higher."""
    return [value == value and all(later > value for later in iterations[index + 1:] if later == later)
            for index, value in enumerate(iterations)]


SEQUENCES = [
    [0, 100, 200, 300, 150, 250, 350],
    [0, 10, 20, 30, 15, 25, 5, 35],
    [0, NAN, 20],
    [NAN, 0, 10, NAN],
    [NAN, NAN],
    [5, 5, 5],
    [30, 20, 10],
    list(range(0, 50, 5)) + list(range(20, 60, 5)) + list(range(40, 70, 5)),
]


@pytest.mark.parametrize('stretch', [1, 2, 3, 7, 1 << 16])
@pytest.mark.parametrize('iterations', SEQUENCES)
def test_the_rule_by_stretches_keeps_what_it_says(monkeypatch, iterations, stretch):
    monkeypatch.setattr(resumed, 'STRETCH_ROWS', stretch)
    expected = kept_by_definition(iterations)
    keep = resumed.kept_rows(numpy.array(iterations, dtype=float))
    assert (expected if keep is None and all(expected) else list(keep)) == expected
    # The same rows moved to the front of two parts of a table, a row
    # holding its position in the log.
    table = numpy.column_stack([numpy.array(iterations, dtype=float),
                                numpy.arange(len(iterations), dtype=float)])
    cut = len(iterations) // 2
    parts = resumed.drop_superseded_in_place([table[:cut].copy(), table[cut:].copy()], [0, 0])
    kept = numpy.concatenate(parts)
    assert list(kept[:, 1]) == [float(row) for row, wanted in enumerate(expected) if wanted]


def read_both_ways(path):
    """(the rows of a read with the replaced rows kept and dropped by the
    curves' rule, the rows of a read that drops them in place)."""
    whole = runs.read(path)
    return ([runs.drop_superseded(table) for table in (whole.train, whole.test)],
            runs.read(path, keep_superseded=False))


@pytest.mark.parametrize('stretch', [2, 1 << 16])
def test_a_read_that_drops_the_replaced_rows_in_place(tmpdir, monkeypatch, stretch):
    monkeypatch.setattr(resumed, 'STRETCH_ROWS', stretch)
    # Outputs that change as the run goes on (two parts of each table),
    # then the run resumed from its snapshot at 600, into the second part,
    # and again at 200, into the first.
    lines = (short_run(1, 5, ['loss'], ['accuracy']) +
             short_run(2, 4, ['accuracy', 'loss'], ['accuracy', 'loss'], first=500) +
             short_run(3, 3, ['accuracy', 'loss'], ['accuracy', 'loss'], first=600) +
             short_run(4, 2, ['accuracy', 'loss'], ['accuracy', 'loss'], first=200))
    path = write_bytes(tmpdir.join('run.log'), console_log(*lines))
    (train, test), in_place = read_both_ways(path)
    assert list(in_place.train['NumIters']) == [0.0, 100.0, 200.0, 300.0]
    assert in_place.new_run is None
    pandas.testing.assert_frame_equal(in_place.train, train)
    pandas.testing.assert_frame_equal(in_place.test, test)
