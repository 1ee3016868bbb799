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

X_LABELS = {'iters': 'iterations', 'seconds': 'seconds', 'hours': 'hours'}
RAW_ALPHA = 0.3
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


def new_figure(on_screen, size):
    """A figure of `size` inches for a window (pyplot's), or for drawing off
    screen alone, without pyplot."""
    if on_screen:
        import matplotlib.pyplot as pyplot
        return pyplot.figure(figsize=size)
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
    all_axes = []
    for index, panel in enumerate(panels):
        sharex = all_axes[0] if all_axes else None
        axes = figure.add_subplot(layout.rows, layout.columns, index + 1, sharex=sharex)
        all_axes.append(axes)
        for run, colour in zip(runs, colours):
            for table, style in panel.series(run):
                x = run.x(table, options.x_axis)
                y = table[panel.column].values
                draw_series(axes, panel, x, y, colour, style, options, layout.span)
        decorate(axes, panel, options, index >= len(panels) - layout.columns)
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
    axes.set_ylabel(drawn_text('learning rate' if panel.kind == 'lr' else panel.column))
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
    labels = [drawn_text(run.name) for run in runs]
    styles = set(style for run in runs for table, style in panel.series(run))
    if len(styles) == 2:
        handles += [Line2D([], [], color='grey', linestyle=TRAIN_STYLE),
                    Line2D([], [], color='grey', linestyle=TEST_STYLE)]
        labels += ['training', 'test']
    axes.legend(handles, labels, loc='best', fontsize='small')
