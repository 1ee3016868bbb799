"""The one rule for a resumed run: a run resumed from a snapshot logs its
iterations again from the snapshot on, and each row before that fall back
at or past the iteration it fell back to is replaced by the newer rows. A
row is kept when every later row has a higher iteration; rows without a
finite iteration go too.

The rule is worked out on the iterations alone, a stretch of rows at a
time, so that a long log costs a mask of one byte a row and no copy of
its columns; the reader's own tables drop the rows in place."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader.names import ITERATIONS

# The rows worked on at a time: the room that the rule's arrays take stays
# at a few of these, whatever the length of the log.
STRETCH_ROWS = 1 << 16


def kept_rows(iterations):
    """The mask of the rows the rule keeps; None when it keeps all of them
    (the usual case, found in one comparison)."""
    count = len(iterations)
    with numpy.errstate(invalid='ignore'):
        if count == 0 or (numpy.isfinite(iterations[0]) and
                          numpy.all(iterations[1:] > iterations[:-1])):
            return None
        keep = numpy.empty(count, dtype=bool)
        # The lowest iteration of the rows after the stretch, the stretches
        # taken from the end.
        lowest_after = numpy.inf
        for stop in range(count, 0, -STRETCH_ROWS):
            start = max(0, stop - STRETCH_ROWS)
            stretch = iterations[start:stop]
            finite = numpy.isfinite(stretch)
            # The lowest iteration of the rows from each row on, within the stretch.
            lowest = numpy.where(finite, stretch, numpy.inf)[::-1]
            numpy.minimum.accumulate(lowest, out=lowest)
            lowest = lowest[::-1]
            # The lowest after each row: the next row's, past the stretch's end.
            following = numpy.empty(len(stretch))
            following[:-1] = lowest[1:]
            following[-1] = numpy.inf
            numpy.minimum(following, lowest_after, out=following)
            numpy.less(stretch, following, out=keep[start:stop])
            keep[start:stop] &= finite
            lowest_after = min(lowest_after, lowest[0])
        return keep


def drop_superseded(table):
    """The table without the rows the rule drops; the table itself when none
    goes."""
    if table is None or len(table.index) == 0 or ITERATIONS not in table.columns:
        return table
    keep = kept_rows(table[ITERATIONS].values)
    if keep is None:
        return table
    kept = table[keep]
    # Numbered again in place: reset_index would copy the rows once more.
    import pandas
    kept.index = pandas.RangeIndex(len(kept.index))
    return kept


def drop_superseded_in_place(parts, iteration_columns):
    """The rows the rule keeps of a table given as its parts, float64 arrays
    of rows in order (as the reader lays them out, each column side by
    side), each the only holder of its rows: the kept rows of each part
    moved to its front, a stretch at a time, and the views of them
    returned. iteration_columns: the NumIters column of each part, or
    None for a part without one (its rows have no iteration and go). The
    parts themselves when the rule keeps every row or no part has NumIters."""
    if all(column is None for column in iteration_columns):
        return parts
    iterations = [numpy.full(len(part), numpy.nan) if column is None else part[:, column]
                  for part, column in zip(parts, iteration_columns)]
    keep = kept_rows(iterations[0] if len(iterations) == 1 else numpy.concatenate(iterations))
    if keep is None:
        return parts
    kept_parts = []
    first_row = 0
    for part in parts:
        kept_parts.append(move_kept_rows(part, keep[first_row:first_row + len(part)]))
        first_row += len(part)
    return kept_parts


def move_kept_rows(rows, keep):
    """The rows where keep is True moved to the front of `rows`, in order; a
    view of them. Each stretch's kept rows are copied out before they are
    written back, so that at most a stretch is held twice."""
    kept = 0
    for start in range(0, len(rows), STRETCH_ROWS):
        stop = min(len(rows), start + STRETCH_ROWS)
        chosen = keep[start:stop]
        if kept == start and chosen.all():
            # Kept where they are, as every row before them was.
            kept = stop
            continue
        moved = rows[start:stop][chosen]
        rows[kept:kept + len(moved)] = moved
        kept += len(moved)
    return rows[:kept]


def resumed_at(iterations, last_iteration):
    """The lowest iteration that the rows fall back to, from the row before
    them (the iteration `last_iteration` for the first), or None when they
    never fall back."""
    if len(iterations) == 0:
        return None
    before = numpy.empty(len(iterations))
    before[0] = numpy.nan if last_iteration is None else last_iteration
    before[1:] = iterations[:-1]
    with numpy.errstate(invalid='ignore'):
        falls_back = iterations <= before
    if not falls_back.any():
        return None
    return float(iterations[falls_back].min())
