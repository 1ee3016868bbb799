"""The plan of a figure: one panel per metric (of each head), whatever the
phase and the run that logged it, training solid and evaluation dashed,
one colour per run; the learning rate as a step line; the grid the panels
fill and the figure's size."""
from __future__ import absolute_import, division, print_function

import colorsys
import math

from log import curves
from log.reader import LEARNING_RATE
from log.reader.metric_names import EVALUATION, LOWER_IS_BETTER

# Ten distinct colours of matplotlib's default cycle; more runs than that
# get evenly spread hues.
CYCLE_COLOURS = 10
PANEL_WIDTH_INCHES = 8.0
PANEL_HEIGHT_INCHES = 3.0
TEST_STYLE = '--'
TRAIN_STYLE = '-'
# The kind of the learning-rate panel, beside the kinds of the naming rule.
LEARNING_RATE_KIND = 'lr'
# How the panel titles name the phases they show.
PHASE_WORDS = {'train': 'training', 'test': 'test'}


class Options(object):
    """How to draw: the x axis (a name of curves.X_AXES or a curves.XAxis),
    the smoothing weight (0: none), log scale on the lower-is-better panels,
    the learning-rate panel, the most points drawn of one series, the
    --metric patterns that choose the panels, the y and x ranges given
    ((low, high), either None for the panel's own), whether the y range
    holds every point (else an opening spike is left out of it), the names
    to show for the runs in their order, and the figure's title (None: the
    runs' names)."""

    def __init__(self, x_axis='iters', smooth=0.0, logy=False, lr=False, max_points=4000,
                 metrics=(), ylim=None, xlim=None, full_y=False, labels=(), title=None):
        self.x_axis = curves.x_axis_of(x_axis)
        self.smooth = smooth
        self.logy = logy
        self.lr = lr
        self.max_points = max_points
        self.metrics = list(metrics)
        self.ylim = ylim
        self.xlim = xlim
        self.full_y = full_y
        self.labels = list(labels)
        self.title = title


class Line(object):
    """One series of one run in a panel: the run's position among the runs,
    the table it is in ('train' or 'test') and its column there."""

    def __init__(self, run_index, series):
        self.run_index = run_index
        self.table = series.table
        self.column = series.column
        self.style = TEST_STYLE if series.described.phase == EVALUATION else TRAIN_STYLE

    def values(self, run):
        """The run's table of this line and the column's values in it."""
        table = run.train if self.table == 'train' else run.test
        return table, table[self.column].values


class Panel(object):
    """One panel: the key its series share (head, metric), the metric with
    its head as its title names it, its kind (curves' LOWER_IS_BETTER,
    HIGHER_IS_BETTER, NEUTRAL, or LEARNING_RATE_KIND) and its lines in the
    order of the runs and of their logs."""

    def __init__(self, key, shown, kind):
        self.key = key
        self.shown = shown
        self.kind = kind
        self.lines = []

    @property
    def lower_is_better(self):
        return self.kind == LOWER_IS_BETTER

    @property
    def is_learning_rate(self):
        return self.kind == LEARNING_RATE_KIND

    def title(self):
        if self.is_learning_rate:
            return 'learning rate'
        phases = []
        for line in self.lines:
            if line.table not in phases:
                phases.append(line.table)
        return '%s (%s)' % (self.shown, ' and '.join(PHASE_WORDS[phase] for phase in
                                                      sorted(phases, key=['train', 'test'].index)))

    def y_label(self):
        return 'learning rate' if self.is_learning_rate else self.shown

    def lines_of(self, run_index):
        return [line for line in self.lines if line.run_index == run_index]


def learning_rate_panel(runs):
    panel = Panel(None, LEARNING_RATE, LEARNING_RATE_KIND)
    for run_index, run in enumerate(runs):
        if LEARNING_RATE in run.train.columns:
            series = curves.Series('train', LEARNING_RATE)
            panel.lines.append(Line(run_index, series))
    return panel


def plan_panels(runs, with_lr, metrics=()):
    """The panels for a set of runs: one per metric of each head, in the
    order each first appears in the logs (the first run's first), holding
    that metric of every phase and run; the series that the --metric
    patterns choose only (curves.UnknownMetric for a pattern that matches
    nothing); then the learning rate when asked for and logged."""
    found = [(run_index, series) for run_index, run in enumerate(runs)
             for series in curves.series_of(run)]
    chosen = set(id(series) for series in curves.choose([series for _, series in found],
                                                         metrics))
    panels, by_key = [], {}
    for run_index, series in found:
        if id(series) not in chosen:
            continue
        described = series.described
        panel = by_key.get(described.key)
        if panel is None:
            panel = by_key[described.key] = Panel(described.key, described.shown, described.kind)
            panels.append(panel)
        panel.lines.append(Line(run_index, series))
    if with_lr:
        rates = learning_rate_panel(runs)
        if rates.lines:
            panels.append(rates)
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


# The most characters of a title made of the runs' names.
TITLE_CHARACTERS = 80


def runs_title(names):
    """The runs' names, as many as fit in a title, then how many more."""
    if not names:
        return ''
    shown = list(names)
    while len(shown) > 1 and len(', '.join(shown)) > TITLE_CHARACTERS:
        shown.pop()
    rest = len(names) - len(shown)
    title = ', '.join(shown)
    if rest:
        title += ' and %d more run%s' % (rest, 's' if rest > 1 else '')
    return title


def run_labels(runs, labels):
    """The names the figure shows for the runs: the labels given, in the order
    of the runs, then the runs' own names."""
    return list(labels[:len(runs)]) + [run.name for run in runs[len(labels):]]


class Layout(object):
    """What a figure of a set of runs is made of, planned once per drawing:
    its panels, the grid they fill, its size in inches, the x span along
    which smoothing measures its distances, the runs' names as shown and
    the figure's title."""

    def __init__(self, runs, options):
        self.panels = plan_panels(runs, options.lr, options.metrics)
        self.rows, self.columns = grid_shape(len(self.panels))
        self.size = figure_size(len(self.panels))
        self.span = curves.x_span(runs, options.x_axis)
        self.labels = run_labels(runs, options.labels)
        self.title = options.title if options.title is not None else runs_title(self.labels)

