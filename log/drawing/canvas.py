"""Drawing a planned figure of the runs with matplotlib: huge series reduced
before they are drawn, smoothing drawn over the faint raw curve, and the
image rendered and written whole.

draw() fills a matplotlib figure; it is called again on the same figure to
redraw it in place under --watch."""
from __future__ import absolute_import, division, print_function

import io
import os
import re

import numpy

from log import curves, files
from log.drawing.layout import TEST_STYLE, TRAIN_STYLE, Layout, run_colours

X_LABELS = {'iters': 'iterations', 'epochs': 'epochs', 'seconds': 'seconds', 'hours': 'hours'}
RAW_ALPHA = 0.3
# How a series of one point is drawn: a dot of the line's colour.
ONE_POINT = {'marker': 'o', 'markersize': 4}
# How far (in pixels) a path may be simplified in a rendered image.
SIMPLIFY_PIXELS = 0.5
# Image formats by file extension, as matplotlib's savefig names them.
IMAGE_FORMATS = {
    '.png': 'png',
    '.jpg': 'jpg',
    '.jpeg': 'jpg',
    '.svg': 'svg',
    '.pdf': 'pdf',
}


# The lone surrogates that Python 3 decodes a file name's undecodable bytes
# to, which matplotlib cannot lay out.
LONE_SURROGATES = re.compile(u'[\ud800-\udfff]')


def drawn_text(name):
    """A name from a file or a log (a run's, a column's) as text matplotlib
    draws: decoded from UTF-8 when it is bytes (the str of Python 2), and
    with U+FFFD in place of what is no text, an undecodable byte or a lone
    surrogate."""
    if isinstance(name, bytes):
        return name.decode('utf-8', 'replace')
    return LONE_SURROGATES.sub(u'\ufffd', name)


def new_figure(on_screen, size, dpi=None):
    """A figure of `size` inches for a window (pyplot's), at `dpi` dots per
    inch (None: matplotlib's), or for drawing off screen alone, without
    pyplot."""
    if on_screen:
        import matplotlib.pyplot as pyplot
        return pyplot.figure(figsize=size, dpi=dpi)
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    figure = Figure(figsize=size)
    FigureCanvasAgg(figure)
    return figure


def libraries():
    """The modules new_figure() and draw() need that can be imported ahead,
    in any thread: the figure and Agg's canvas (which a window's canvas
    builds on). pyplot, which a window needs, is left to new_figure(), in
    the thread that shows it."""
    return ['matplotlib.figure', 'matplotlib.backends.backend_agg']


def draw(figure, runs, options, layout=None):
    """Draws the runs into figure, emptied first; returns the panels' axes.
    layout: the Layout of the runs, when the caller has planned it already."""
    if layout is None:
        layout = Layout(runs, options)
    figure.clf()
    if tuple(figure.get_size_inches()) != layout.size:
        # Only when the panels changed under --watch: the window follows.
        figure.set_size_inches(*layout.size, forward=True)
    colours = run_colours(len(runs))
    panels = layout.panels
    all_axes, cut = [], []
    for index, panel in enumerate(panels):
        # No x axis shared: each panel spans its own data's x.
        axes = figure.add_subplot(layout.rows, layout.columns, index + 1)
        all_axes.append(axes)
        drawn = []
        for line in panel.lines:
            run = runs[line.run_index]
            table, y = line.values(run)
            x = run.x(table, options.x_axis)
            drawn.append(draw_series(axes, panel, x, y, colours[line.run_index], line.style,
                                     options, layout.span))
        decorate(axes, panel, options, index >= len(panels) - layout.columns)
        high = set_ranges(axes, panel, drawn, options)
        if high is not None:
            cut.append((panel, high))
    if all_axes:
        add_legend(all_axes[0], layout, colours)
        bottom = 0
        if cut:
            height = figure.get_size_inches()[1]
            figure.text(0.01, 0.06 / height, spike_note(cut), ha='left', va='bottom',
                        fontsize='small', color='0.3')
            bottom = SPIKE_NOTE_INCHES / height
        add_title(figure, layout.title, bottom)
    return all_axes


def draw_series(axes, panel, x, y, colour, style, options, span):
    """Draws one series through the rows that hold a value of it: a table of
    tags logged at different steps (an event run, Lightning's CSV) is NaN
    in a series' column wherever only the others were logged, which would
    break its line at every row; and a series of one point as a dot, which
    no line shows. Returns its values as drawn, before smoothing."""
    held = curves.rows_held(y)
    if held is not None and held.any():
        x, y = x[held], y[held]
    look = dict(ONE_POINT if len(y) == 1 else {}, linestyle=style)
    if panel.is_learning_rate:
        plot_reduced(axes, x, y, options, color=colour, drawstyle='steps-post', **look)
        return y
    if options.logy and panel.lower_is_better:
        # Masked as matplotlib masks them on a log axis, but the same on
        # every version of it.
        y = numpy.where(y > 0, y, numpy.nan)
    smoothed = curves.smooth(x, y, options.smooth, span) if options.smooth > 0 else y
    if smoothed is not y:
        plot_reduced(axes, x, y, options, color=colour, alpha=RAW_ALPHA, linewidth=1.0, **look)
    plot_reduced(axes, x, smoothed, options, color=colour, linewidth=1.5, **look)
    return y


def plot_reduced(axes, x, y, options, **style):
    """Plots the points of the series that its reduction keeps."""
    # The iterations of a run's tables rise; its time may not.
    ascending = True if options.x_axis.rising else None
    kept = curves.reduce_points(x, y, options.max_points, ascending)
    axes.plot(x[kept], y[kept], **style)


def image_format(path):
    """The format for an image path, or None for an extension that is not
    one of IMAGE_FORMATS."""
    return IMAGE_FORMATS.get(os.path.splitext(path)[1].lower())


def render_image(figure, path, **options):
    """The bytes of the figure's image in the format of path's extension;
    ValueError for an extension that is not an image format."""
    format_name = image_format(path)
    if format_name is None:
        raise ValueError('%s: the image format follows the extension, one of %s'
                         % (path, ', '.join(sorted(IMAGE_FORMATS))))
    buffer = io.BytesIO()
    figure.savefig(buffer, format=format_name, **options)
    return buffer.getvalue()


def save_image(figure, path, **options):
    """Renders the figure and writes the image whole or not at all
    (files.WriteError when it cannot be written)."""
    files.write_atomically(path, render_image(figure, path, **options))


def rendering():
    """The settings under which an image of the figure is rendered: paths
    simplified where they stray less than half a pixel rather than
    matplotlib's ninth. A reduced series has several points to a pixel
    column, and Agg would otherwise stroke every zigzag of a dense band,
    at twice the cost; the picture does not change to the eye."""
    import matplotlib
    return matplotlib.rc_context({'path.simplify_threshold': SIMPLIFY_PIXELS})


def decorate(axes, panel, options, bottom_row):
    axes.set_title(drawn_text(panel.title()))
    axes.set_ylabel(drawn_text(panel.y_label()))
    if bottom_row:
        axes.set_xlabel(x_label(options.x_axis))
    axes.grid(True, alpha=0.3)
    if panel.lower_is_better and options.logy and axes.lines:
        axes.set_yscale('log')
    if panel.is_learning_rate and wide_positive_range(axes):
        axes.set_yscale('log')
    if axes.get_yscale() == 'linear':
        # Values as they are, never as offsets from a number above the axis.
        axes.ticklabel_format(axis='y', useOffset=False)


def x_label(x_axis):
    if x_axis.name == 'epochs' and x_axis.epoch_iters is not None:
        return 'epochs (%g iterations each)' % x_axis.epoch_iters
    return X_LABELS[x_axis.name]


# The margin around a y range that the figure sets, as a share of it.
Y_MARGIN = 0.05
# The figure's note of the panels whose opening spike is left out of their
# y range, the room it takes under the panels in inches, and the most
# characters it has.
SPIKE_NOTE = 'first points left out of the y range (--full-y shows them): %s'
SPIKE_NOTE_INCHES = 0.25
SPIKE_NOTE_CHARACTERS = 110


def set_ranges(axes, panel, drawn, options):
    """The panel's ranges: x as given by --xlim, else its own data's; y as
    given by --ylim, else the bulk of the points (without an opening spike,
    unless --full-y), and a constant series around its one value, under a
    tick of that value. Returns the highest point shown when an opening
    spike was left out, else None."""
    if options.xlim is not None:
        axes.set_xlim(*options.xlim)
    if options.ylim is not None and not panel.is_learning_rate:
        axes.set_ylim(*options.ylim)
        return None
    shown = curves.panel_range(drawn, cut_spikes=not (options.full_y or panel.is_learning_rate))
    if not shown.low <= shown.high:
        return None
    log_scale = axes.get_yscale() == 'log'
    if shown.low == shown.high:
        show_constant(axes, shown.low, log_scale)
    elif shown.spike_top is not None:
        axes.set_ylim(*with_margins(shown.low, shown.high, log_scale))
    return shown.high if shown.spike_top is not None else None


def spike_note(cut):
    """The figure's one line on the panels whose opening spike is left out:
    [(panel, highest point shown)]; as many as fit, then how many more."""
    parts = ['%s above %.3g' % (panel.shown, high) for panel, high in cut]
    shown = list(parts)
    while len(shown) > 1 and len(SPIKE_NOTE % ', '.join(shown)) > SPIKE_NOTE_CHARACTERS:
        shown.pop()
    rest = len(parts) - len(shown)
    return SPIKE_NOTE % (', '.join(shown) + (' and %d more' % rest if rest else ''))


def with_margins(low, high, log_scale):
    if log_scale:
        low, high = numpy.log10(low), numpy.log10(high)
    margin = Y_MARGIN * (high - low)
    low, high = low - margin, high + margin
    return (10 ** low, 10 ** high) if log_scale else (low, high)


def show_constant(axes, value, log_scale):
    """A constant around its value, under one tick that says it plainly
    (not 0.000096 ... 0.000104)."""
    from matplotlib.ticker import FixedFormatter, FixedLocator, NullLocator
    margin = Y_MARGIN * abs(value) if value else Y_MARGIN
    if log_scale:
        axes.set_ylim(value / (1 + Y_MARGIN), value * (1 + Y_MARGIN))
    else:
        axes.set_ylim(value - margin, value + margin)
    axes.yaxis.set_major_locator(FixedLocator([value]))
    axes.yaxis.set_major_formatter(FixedFormatter(['%g' % value]))
    axes.yaxis.set_minor_locator(NullLocator())


def wide_positive_range(axes):
    """True when the lines of axes hold only positive values spanning a
    factor of ten or more: a learning-rate schedule that a log scale shows."""
    return wide_positive_range_of([line.get_ydata() for line in axes.lines])


def wide_positive_range_of(series):
    """wide_positive_range of a list of arrays of values."""
    if not series:
        return False
    values = numpy.concatenate([numpy.asarray(values, dtype=numpy.float64) for values in series])
    values = values[numpy.isfinite(values)]
    return len(values) > 0 and values.min() > 0 and values.max() >= 10 * values.min()


def add_legend(axes, layout, colours):
    """A legend naming the runs by colour, and, when the figure shows both,
    which line style is training and which is evaluation."""
    from matplotlib.lines import Line2D
    handles = [Line2D([], [], color=colour, linestyle=TRAIN_STYLE) for colour in colours]
    labels = [drawn_text(label) for label in layout.labels]
    styles = set(line.style for panel in layout.panels if not panel.is_learning_rate
                 for line in panel.lines)
    if len(styles) == 2:
        handles += [Line2D([], [], color='grey', linestyle=TRAIN_STYLE),
                    Line2D([], [], color='grey', linestyle=TEST_STYLE)]
        labels += ['training', 'test']
    axes.legend(handles, labels, loc='best', fontsize='small')


# The room above the panels for the figure's title, in inches, where
# matplotlib's tight layout leaves none for it (before 3.3).
TITLE_INCHES = 0.35


def add_title(figure, title, bottom=0):
    """The figure's title above the panels, laid out below it; `bottom` the
    share of the figure's height kept free under the panels."""
    import matplotlib
    height = figure.get_size_inches()[1]
    top = 1
    if title:
        figure.suptitle(drawn_text(title), y=1 - 0.06 / height, va='top')
        version = tuple(int(part) for part in matplotlib.__version__.split('.')[:2])
        if version < (3, 3):
            top = 1 - TITLE_INCHES / height
    figure.tight_layout(rect=(0, bottom, 1, top))
