"""The figure of the curves command: one panel per loss (training solid and
test dashed, one colour per run), one per test metric that is not a loss,
and the learning rate as a step line; huge series reduced before they are
drawn, smoothing drawn over the faint raw curve.

draw() fills a matplotlib figure from curves.RunTables; it is called again
on the same figure to redraw it in place."""
from __future__ import absolute_import, division, print_function

import colorsys
import math

import numpy

from log import backend, curves

# Backends that draw off screen: their figures are saved, never shown.
OFF_SCREEN_BACKENDS = ('agg', 'cairo', 'pdf', 'pgf', 'ps', 'svg', 'template')
X_LABELS = {'iters': 'iterations', 'seconds': 'seconds', 'hours': 'hours'}
# Ten distinct colours of matplotlib's default cycle; more runs than that
# get evenly spread hues.
CYCLE_COLOURS = 10
RAW_ALPHA = 0.3
# How far (in pixels) a path may be simplified in a rendered image.
SIMPLIFY_PIXELS = 0.5
PANEL_WIDTH_INCHES = 8.0
PANEL_HEIGHT_INCHES = 3.0
TEST_STYLE = '--'
TRAIN_STYLE = '-'


def choose_backend(show):
    """Chooses the backend by the rule of log.backend before pyplot is
    imported; True when figures will be shown in a window."""
    name = backend.choose_backend(show=show)
    return show and name.lower() not in OFF_SCREEN_BACKENDS


class Options(object):
    """How to draw: the x axis ('iters', 'seconds', 'hours'), the smoothing
    weight (0: none), log scale on the loss panels, the learning-rate panel,
    and the most points drawn of one series."""

    def __init__(self, x_axis='iters', smooth=0.0, logy=False, lr=False, max_points=4000):
        self.x_axis = x_axis
        self.smooth = smooth
        self.logy = logy
        self.lr = lr
        self.max_points = max_points


class Panel(object):
    """One panel: its kind ('loss', 'metric' or 'lr') and the column it
    shows."""

    def __init__(self, kind, column):
        self.kind = kind
        self.column = column

    def title(self):
        if self.kind == 'lr':
            return 'learning rate'
        if self.kind == 'loss':
            return '%s (training and test)' % self.column
        return '%s (test)' % self.column

    def series(self, run):
        """(table, line style) of each of the run's tables this panel draws."""
        found = []
        if self.kind == 'lr':
            if self.column in run.train.columns:
                found.append((run.train, TRAIN_STYLE))
            return found
        kinds = ('train', 'test') if self.kind == 'loss' else ('test',)
        for kind, table in run.tables():
            if kind in kinds and self.column in table.columns:
                found.append((table, TRAIN_STYLE if kind == 'train' else TEST_STYLE))
        return found


def plan_panels(runs, with_lr):
    """The panels for a set of runs, in order: each loss by name as the runs
    name them (training columns first), each non-loss test output, then the
    learning rate when asked for."""
    losses, metrics = [], []
    for run in runs:
        for kind, table in run.tables():
            for name in curves.loss_columns(table):
                if name not in losses:
                    losses.append(name)
            if kind == 'test':
                for name in curves.metric_columns(table):
                    if name not in metrics:
                        metrics.append(name)
    panels = [Panel('loss', name) for name in losses] + [Panel('metric', name) for name in metrics]
    if with_lr and any(curves.LEARNING_RATE in run.train.columns for run in runs):
        panels.append(Panel('lr', curves.LEARNING_RATE))
    return panels


def grid_shape(panel_count):
    """(rows, columns): one column for up to three panels, else two."""
    columns = 1 if panel_count <= 3 else 2
    return int(math.ceil(panel_count / columns)), columns


def figure_size(panel_count):
    """(width, height) in inches of a figure of panel_count panels."""
    rows, columns = grid_shape(panel_count)
    return PANEL_WIDTH_INCHES * (1 + 0.5 * (columns - 1)), 0.6 + PANEL_HEIGHT_INCHES * rows


def run_colours(count):
    if count <= CYCLE_COLOURS:
        return ['C%d' % index for index in range(count)]
    return [colorsys.hsv_to_rgb(index / count, 0.8, 0.85) for index in range(count)]


def x_span(runs, x_axis):
    """The x range of all the tables of all the runs: the length along
    which smoothing measures its distances."""
    low, high = numpy.inf, -numpy.inf
    for run in runs:
        for kind, table in run.tables():
            x = run.x(table, x_axis)
            if x_axis == 'iters':
                table_low, table_high = x[0], x[-1]  # rising, the tables promise
            else:
                table_low, table_high = curves.finite_range(x)
            if table_low == table_low:  # not NaN: the table has a finite x
                low, high = min(low, table_low), max(high, table_high)
    return high - low if high > low else 0.0


def draw(figure, runs, options, span=None):
    """Draws the runs into figure, emptied first; returns the panels' axes.
    span: the x_span of the runs, when the caller has it already."""
    figure.clf()
    panels = plan_panels(runs, options.lr)
    rows, columns = grid_shape(len(panels))
    size = figure_size(len(panels))
    if tuple(figure.get_size_inches()) != size:
        # Only when the panels changed under --watch: the window follows.
        figure.set_size_inches(*size, forward=True)
    if span is None:
        span = x_span(runs, options.x_axis)
    colours = run_colours(len(runs))
    all_axes = []
    for index, panel in enumerate(panels):
        sharex = all_axes[0] if all_axes else None
        axes = figure.add_subplot(rows, columns, index + 1, sharex=sharex)
        all_axes.append(axes)
        for run, colour in zip(runs, colours):
            for table, style in panel.series(run):
                x = run.x(table, options.x_axis)
                y = table[panel.column].values
                draw_series(axes, panel, x, y, colour, style, options, span)
        decorate(axes, panel, options, index >= len(panels) - columns)
    if all_axes:
        add_legend(all_axes[0], runs, colours, panels[0])
        figure.tight_layout()
    return all_axes


def draw_series(axes, panel, x, y, colour, style, options, span):
    if panel.kind == 'lr':
        plot_reduced(axes, x, y, options, color=colour, linestyle=style, drawstyle='steps-post')
        return
    if options.logy and panel.kind == 'loss':
        # Masked as matplotlib masks them on a log axis, but the same on
        # every version of it.
        y = numpy.where(y > 0, y, numpy.nan)
    smoothed = curves.smooth(x, y, options.smooth, span) if options.smooth > 0 else y
    if smoothed is not y:
        plot_reduced(axes, x, y, options, color=colour, linestyle=style, alpha=RAW_ALPHA,
                     linewidth=1.0)
    plot_reduced(axes, x, smoothed, options, color=colour, linestyle=style, linewidth=1.5)


def plot_reduced(axes, x, y, options, **style):
    """Plots the points of the series that its reduction keeps."""
    # The iterations of a run's tables rise; its time may not.
    ascending = True if options.x_axis == 'iters' else None
    kept = curves.reduce_points(x, y, options.max_points, ascending)
    axes.plot(x[kept], y[kept], **style)


def rendering():
    """The settings under which an image of the figure is rendered: paths
    simplified where they stray less than half a pixel rather than
    matplotlib's ninth. A reduced series has several points to a pixel
    column, and Agg would otherwise stroke every zigzag of a dense band,
    at twice the cost; the picture does not change to the eye."""
    import matplotlib
    return matplotlib.rc_context({'path.simplify_threshold': SIMPLIFY_PIXELS})


def decorate(axes, panel, options, bottom_row):
    axes.set_title(panel.title())
    axes.set_ylabel('learning rate' if panel.kind == 'lr' else panel.column)
    if bottom_row:
        axes.set_xlabel(X_LABELS[options.x_axis])
    axes.grid(True, alpha=0.3)
    if panel.kind == 'loss' and options.logy and axes.lines:
        axes.set_yscale('log')
    if panel.kind == 'lr' and wide_positive_range(axes):
        axes.set_yscale('log')


def wide_positive_range(axes):
    """True when the lines of axes hold only positive values spanning a
    factor of ten or more: a learning-rate schedule that a log scale shows."""
    values = [line.get_ydata() for line in axes.lines]
    if not values:
        return False
    values = numpy.concatenate(values)
    values = values[numpy.isfinite(values)]
    return len(values) > 0 and values.min() > 0 and values.max() >= 10 * values.min()


def add_legend(axes, runs, colours, panel):
    """A legend naming the runs by colour, and, when the panel shows both,
    which line style is training and which is test."""
    from matplotlib.lines import Line2D
    handles = [Line2D([], [], color=colour, linestyle=TRAIN_STYLE) for colour in colours]
    labels = [run.name for run in runs]
    styles = set(style for run in runs for table, style in panel.series(run))
    if len(styles) == 2:
        handles += [Line2D([], [], color='grey', linestyle=TRAIN_STYLE),
                    Line2D([], [], color='grey', linestyle=TEST_STYLE)]
        labels += ['training', 'test']
    axes.legend(handles, labels, loc='best', fontsize='small')
