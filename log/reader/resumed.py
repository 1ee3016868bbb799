"""The one rule for a resumed run: a run resumed from a snapshot logs its
iterations again from the snapshot on, and each row before that fall back
at or past the iteration it fell back to is replaced by the newer rows. A
row is kept when every later row has a higher iteration; rows without a
finite iteration go too."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader.names import ITERATIONS


def kept_rows(iterations):
    """The mask of the rows the rule keeps; None when it keeps all of them
    (the usual case, found in one comparison)."""
    with numpy.errstate(invalid='ignore'):
        if numpy.isfinite(iterations[0]) and numpy.all(iterations[1:] > iterations[:-1]):
            return None
        finite = numpy.isfinite(iterations)
        # The lowest iteration of the rows after each row.
        later = numpy.where(finite, iterations, numpy.inf)[::-1]
        later_minimum = numpy.minimum.accumulate(later)[::-1]
        following = numpy.append(later_minimum[1:], numpy.inf)
        return finite & (iterations < following)


def drop_superseded(table):
    """The table without the rows the rule drops; the table itself when none
    goes."""
    if table is None or len(table.index) == 0 or ITERATIONS not in table.columns:
        return table
    keep = kept_rows(table[ITERATIONS].values)
    if keep is None:
        return table
    return table[keep].reset_index(drop=True)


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
