"""The plan of a figure: one panel per loss (training solid and test dashed,
one colour per run), one per test metric that is not a loss, and the
learning rate as a step line; the grid they fill and the figure's size."""
from __future__ import absolute_import, division, print_function

import colorsys
import math

from log import curves
from log.reader import LEARNING_RATE

# Ten distinct colours of matplotlib's default cycle; more runs than that
# get evenly spread hues.
CYCLE_COLOURS = 10
PANEL_WIDTH_INCHES = 8.0
PANEL_HEIGHT_INCHES = 3.0
TEST_STYLE = '--'
TRAIN_STYLE = '-'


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
    if with_lr and any(LEARNING_RATE in run.train.columns for run in runs):
        panels.append(Panel('lr', LEARNING_RATE))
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


class Layout(object):
    """What a figure of a set of runs is made of, planned once per drawing:
    its panels, the grid they fill, its size in inches, and the x span
    along which smoothing measures its distances."""

    def __init__(self, runs, options):
        self.panels = plan_panels(runs, options.lr)
        self.rows, self.columns = grid_shape(len(self.panels))
        self.size = figure_size(len(self.panels))
        self.span = curves.x_span(runs, options.x_axis)
