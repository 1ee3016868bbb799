"""The curves: the numbers behind the picture and the summary, from the
reader's tables. Which columns hold what, the x axis of a table,
smoothing, the reduction of huge series, the summary of a set of runs,
and every point of them as one table (points.py, which export writes).

Everything here works on numpy arrays and pandas DataFrames and draws
nothing, so it is checked without matplotlib (and never imports it)."""
from __future__ import absolute_import, division, print_function

from log.curves.columns import (accuracy_column, finite_ends, finite_range, has_rows, is_loss,
                                loss_columns, main_loss_column, metric_columns, output_columns,
                                rows_held)
from log.curves.metrics import Series, UnknownMetric, choose, series_of
from log.curves.ranges import Bulk, PanelRange, bulk, panel_range
from log.curves.reduction import reduce_points
from log.curves.run_curves import RunCurves, x_span
from log.curves.smoothing import SMOOTHING_POINTS_PER_SPAN, smooth
from log.curves.x_axis import (TIME_AXES, X_AXES, XAxis, elapsed, elapsed_seconds, resume_offsets,
                               x_axis_of, x_values)

__all__ = ['RunCurves', 'SMOOTHING_POINTS_PER_SPAN', 'Series', 'TIME_AXES', 'UnknownMetric',
           'XAxis', 'X_AXES', 'Bulk', 'PanelRange', 'bulk', 'panel_range', 'x_axis_of',
           'accuracy_column', 'choose', 'elapsed', 'series_of',
           'elapsed_seconds', 'finite_ends', 'finite_range', 'has_rows', 'is_loss',
           'loss_columns', 'main_loss_column', 'metric_columns', 'output_columns',
           'reduce_points', 'resume_offsets', 'smooth', 'x_span', 'x_values']
