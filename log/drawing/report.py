"""The report: the figure of a set of runs as one HTML page that opens from
disk alone, drawn in the browser by Plotly, whose script (read from the
installed plotly package) is inlined into the page with the curves.

The page has the panels, phases, heads, colours and names of the image, from
the same Layout; each curve is embedded as the points the image's reduction
keeps (first, lowest, highest and last of each bucket along x), as base64
of little-endian float32 arrays. The page smooths them itself, as
curves.smooth does (report_page.js), so that its slider can change the
weight; the learning rate is never smoothed.

The page is made on Python 3 only, where plotly is installed (the report
extra); the module still imports on 2.7, where the command line asks it
whether an output is a report, to refuse it."""
from __future__ import absolute_import, division, print_function

import base64
import json
import os

import numpy

from log import curves, files
from log.drawing.canvas import (Y_MARGIN, drawn_text, spike_note, wide_positive_range_of,
                                x_label)
from log.drawing.layout import TEST_STYLE, run_colours
from log.reader import EPOCHS, ITERATIONS, SECONDS

REPORT_EXTENSIONS = ('.html', '.htm')
# Where the plotly package keeps the script it inlines into its own pages.
PLOTLY_SCRIPT = os.path.join('package_data', 'plotly.min.js')
PAGE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'report_page.js')
# The height of one row of panels, and the room above them, in pixels.
ROW_PIXELS = 300
TITLE_PIXELS = 80


class MissingLibrary(Exception):
    """The report cannot be made here; the message says what to install."""


def is_report(path):
    return os.path.splitext(path)[1].lower() in REPORT_EXTENSIONS


def plotly_script_path():
    """The path of plotly.min.js in the installed plotly package, found
    without importing plotly (which would load far more than the script).
    MissingLibrary when there is none."""
    import importlib.util  # Python 3's: this module is imported on 2.7 too
    found = importlib.util.find_spec('plotly')
    directory = None
    if found is not None and found.submodule_search_locations:
        directory = list(found.submodule_search_locations)[0]
    script = os.path.join(directory, PLOTLY_SCRIPT) if directory else None
    if script is None or not os.path.isfile(script):
        raise MissingLibrary("the HTML report needs plotly: pip install 'curvedeck[report]' "
                             "(or pip install plotly)")
    return script


def encoded(values):
    """base64 of the values as little-endian float32."""
    return base64.b64encode(numpy.asarray(values, dtype='<f4').tobytes()).decode('ascii')


def decoded(text):
    """The float64 values of an encoded() array, as the page reads them."""
    return numpy.frombuffer(base64.b64decode(text), dtype='<f4').astype(numpy.float64)


def every_table_has(runs, column):
    return all(column in table.columns for run in runs for _, table in run.tables())


def page_axes(runs, x_axis):
    """The x axes the page offers: the iterations always; epochs when --x
    gave the iterations of one, else the logs' own epochs when every run
    has them; and the runs' time when every run logged its Seconds (in
    seconds when --x said so, else in hours)."""
    axes = [curves.XAxis('iters')]
    if x_axis.name == 'epochs' and x_axis.epoch_iters is not None:
        axes.append(x_axis)
    elif every_table_has(runs, EPOCHS):
        axes.append(curves.XAxis('epochs'))
    if every_table_has(runs, SECONDS):
        axes.append(curves.XAxis('seconds' if x_axis.name == 'seconds' else 'hours'))
    return axes


def clock_of(x_axis):
    """The axis whose points a page embeds for x_axis: epochs counted from
    the iterations are the iterations divided in the page, so they share
    their points; the logs' own epochs and time have points of their own."""
    return 'iters' if x_axis.rising else x_axis.name


class EmbeddedArrays(object):
    """The page's arrays, each distinct one embedded once (`encoded`) and
    referred to by its index: the panels of one table share their x (its
    iterations, its hours), and a run that needs no reduction shares its y
    between the clocks, so that a page of many panels carries each column
    once."""

    def __init__(self):
        self.texts = []
        self.index_of = {}

    def reference(self, values):
        return self.reference_text(encoded(values))

    def reference_text(self, text):
        if text not in self.index_of:
            self.index_of[text] = len(self.texts)
            self.texts.append(text)
        return self.index_of[text]

    def carried(self, points, texts):
        """`points` (references into the arrays `texts`) as references
        into these arrays: a message that carries some lines of a page
        carries their arrays with them."""
        return dict((name, self.reference_text(texts[reference]))
                    for name, reference in points.items())


def embedded_array(data, reference):
    """The values of an array of the page's data, by its reference."""
    return decoded(data['arrays'][reference])


def window_rows(x, x_window, rising):
    """The positions of the points inside x_window (low, high), with the
    point on either side of it, so that the line runs on to the window's
    edges (a window between two points holds their segment)."""
    low, high = x_window
    if rising:
        start = max(int(numpy.searchsorted(x, low, side='left')) - 1, 0)
        stop = min(int(numpy.searchsorted(x, high, side='right')) + 1, len(x))
        return numpy.arange(start, stop)
    inside = (x >= low) & (x <= high)
    near = inside.copy()
    near[1:] |= inside[:-1]
    near[:-1] |= inside[1:]
    return numpy.flatnonzero(near)


def reduced_points(run, line, x_axis, max_points, x_window=None):
    """One line's points on one clock as the page gets them: the reduction
    the image draws keeps them; {'x', 'y'} and, on a clock that is not the
    iterations, 'iteration' of each point. With x_window (low, high), the
    same reduction of the points in that window alone: the page's zoom at
    full resolution."""
    table, y = line.values(run)
    x = run.x(table, x_axis)
    iterations = table[ITERATIONS].values
    # The line goes through the rows that hold a value of it, as the
    # image's does: in a table of series logged at different steps (an
    # event run, Lightning's CSV) the others' rows would break it at every
    # point, and stretch the panel's x range over rows that are none of it.
    held = curves.rows_held(x, y)
    if held is not None:
        x, y, iterations = x[held], y[held], iterations[held]
    if x_window is not None:
        rows = window_rows(x, x_window, x_axis.rising)
        x, y, iterations = x[rows], y[rows], iterations[rows]
    kept = curves.reduce_points(x, y, max_points, True if x_axis.rising else None)
    points = {'x': x[kept], 'y': y[kept]}
    if not x_axis.rising:
        points['iteration'] = iterations[kept]
    return points


def embedded(points, arrays):
    """reduced_points' arrays as references into `arrays`, x first."""
    return dict((name, arrays.reference(points[name]))
                for name in ('x', 'y', 'iteration') if name in points)


def embedded_points(run, line, x_axis, max_points, arrays, x_window=None):
    """reduced_points as references into `arrays`."""
    return embedded(reduced_points(run, line, x_axis, max_points, x_window), arrays)


# The most threads that reduce a page's lines at once: the reductions'
# passes over the points run without the interpreter's lock.
REDUCING_THREADS = 4
_reducing_pool = []


def reducing_pool():
    """The threads that reduce the lines of pages, made at the first page."""
    if not _reducing_pool:
        import concurrent.futures  # Python 3's: this module is imported on 2.7 too
        cores = len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else 1
        _reducing_pool.append(concurrent.futures.ThreadPoolExecutor(
            max(1, min(REDUCING_THREADS, cores)), thread_name_prefix='curvedeck reduce'))
    return _reducing_pool[0]


def reduced_lines(runs, layout, clocks, max_points):
    """reduced_points of every line of every panel on every clock, as
    {(panel index, line index, clock): points}, the lines reduced side by
    side (a page of a long run spends most of its making here)."""
    jobs = [(panel_index, line_index, clock)
            for panel_index, panel in enumerate(layout.panels)
            for line_index in range(len(panel.lines)) for clock in clocks]

    def reduce_one(job):
        panel_index, line_index, clock = job
        line = layout.panels[panel_index].lines[line_index]
        return reduced_points(runs[line.run_index], line, curves.XAxis(clock), max_points)

    return dict(zip(jobs, reducing_pool().map(reduce_one, jobs)))


def line_data(line, points_by_clock, arrays):
    """One line of a panel: its run, whether it is dashed (evaluation) and
    its points on each clock (reduced_points of each, embedded)."""
    points = dict((clock, embedded(points_by_clock[clock], arrays))
                  for clock in sorted(points_by_clock))
    return {'run': line.run_index, 'dashed': line.style == TEST_STYLE, 'points': points}


def shown_y(panel, values, options):
    """The y range a panel starts on, as the image's, and the highest point
    shown when an opening spike was left out of it (else None). The range
    is {'low', 'high', 'margins'}: --ylim exactly (an end it leaves open
    where every point with its margin puts it), else the bulk of the
    points with margins when a spike was left out, else None (the page's
    own range of every point). `values`: the y of each of the panel's
    lines."""
    if options.logy and panel.lower_is_better:
        # What a log axis shows of them, as the image masks them.
        values = [numpy.where(y > 0, y, numpy.nan) for y in values]
    if options.ylim is not None and not panel.is_learning_rate:
        low, high = options.ylim
        if low is None or high is None:
            every = curves.panel_range(values, cut_spikes=False)
            if not every.low <= every.high:
                return None, None
            margin = Y_MARGIN * (every.high - every.low)
            low = every.low - margin if low is None else low
            high = every.high + margin if high is None else high
        return {'low': float(low), 'high': float(high), 'margins': False}, None
    shown = curves.panel_range(values, cut_spikes=not (options.full_y or panel.is_learning_rate))
    if shown.spike_top is None or shown.low == shown.high:
        return None, None
    return {'low': float(shown.low), 'high': float(shown.high), 'margins': True}, \
        float(shown.high)


def panel_data(runs, panel, options, points_by_line, arrays):
    """One panel: its title and y label as the image has them, its kind,
    whether it starts on a log scale (the image's: --logy on the
    lower-is-better panels, a learning rate that spans a factor of ten),
    the y range it starts on (shown_y's), and its lines (points_by_line:
    each line's reduced points by clock)."""
    values = [line.values(runs[line.run_index])[1] for line in panel.lines]
    log_y = bool(options.logy and panel.lower_is_better) or \
        bool(panel.is_learning_rate and wide_positive_range_of(values))
    y_range, spike_cut_at = shown_y(panel, values, options)
    return {'title': drawn_text(panel.title()), 'y_label': drawn_text(panel.y_label()),
            'lower_is_better': panel.lower_is_better, 'learning_rate': panel.is_learning_rate,
            'log_y': log_y, 'y_range': y_range, 'spike_cut_at': spike_cut_at,
            'lines': [line_data(line, points, arrays)
                      for line, points in zip(panel.lines, points_by_line)]}


def page_data(runs, options, layout):
    """Everything the page draws, as JSON-ready values: the runs' names and
    colours (matplotlib's, as the image's), the axes with the span
    smoothing measures along each, and the panels."""
    import matplotlib.colors  # as canvas does: matplotlib is loaded when drawing
    axes = page_axes(runs, options.x_axis)
    clocks = sorted(set(clock_of(x_axis) for x_axis in axes))
    reduced = reduced_lines(runs, layout, clocks, options.max_points)
    arrays = EmbeddedArrays()
    panels = [panel_data(runs, panel, options,
                         [dict((clock, reduced[panel_index, line_index, clock]) for clock in clocks)
                          for line_index in range(len(panel.lines))], arrays)
              for panel_index, panel in enumerate(layout.panels)]
    cut = [(panel, data['spike_cut_at']) for panel, data in zip(layout.panels, panels)
           if data['spike_cut_at'] is not None]
    return {
        'title': drawn_text(layout.title),
        'runs': [drawn_text(label) for label in layout.labels],
        'colours': [matplotlib.colors.to_hex(colour) for colour in run_colours(len(runs))],
        'axes': [{'name': x_axis.name, 'label': x_label(x_axis), 'clock': clock_of(x_axis),
                  'divisor': x_axis.epoch_iters or 1.0,
                  'span': curves.x_span(runs, x_axis)} for x_axis in axes],
        'x_axis': options.x_axis.name,
        'smooth': options.smooth,
        'rows': layout.rows,
        'columns': layout.columns,
        'panels': panels,
        'arrays': arrays.texts,
        'spike_note': drawn_text(spike_note(cut)) if cut else '',
        'row_pixels': ROW_PIXELS,
        'title_pixels': TITLE_PIXELS,
    }


def script_text(data):
    """JSON that is safe inside a <script> element: no '<' (so no
    '</script>' in a run's name ends it early) and no line separators,
    which old engines took for line ends."""
    text = json.dumps(data, separators=(',', ':'), allow_nan=False)
    return (text.replace('<', '\\u003c').replace('\u2028', '\\u2028')
            .replace('\u2029', '\\u2029'))


PAGE = u'''<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title></title>
<style>
body {{ font-family: sans-serif; margin: 8px; }}
#controls {{ display: flex; flex-wrap: wrap; gap: 6px 18px; align-items: center; font-size: 14px; }}
#controls label {{ white-space: nowrap; }}
#log-y label {{ margin-right: 10px; }}
#spike-note {{ font-size: small; color: #4d4d4d; margin: 0 8px; }}
</style>
</head>
<body>
<div id="controls">
<label>filter runs <input id="filter" type="search" placeholder="part of a run's name"></label>
<label>smoothing <input id="smooth" type="range" min="0" max="0.999" step="0.001">
<output id="smooth-value"></output></label>
<label>x axis <select id="x-axis"></select></label>
<label><input id="link-x" type="checkbox" checked> x axes move together</label>
<span id="log-y">log y:</span>
</div>
<div id="figure"></div>
<p id="spike-note"></p>
<script>{plotly}</script>
<script type="application/json" id="curvedeck-data">{data}</script>
<script>{page}</script>
</body>
</html>
'''


def page_text(runs, options, layout):
    """The whole page. MissingLibrary when plotly is not installed."""
    with open(plotly_script_path(), 'rb') as script:
        plotly = script.read().decode('utf-8')
    with open(PAGE_SCRIPT, 'rb') as script:
        page = script.read().decode('utf-8')
    # A script element ends at the first '</script', wherever it is.
    plotly = plotly.replace('</script', '<\\/script')
    return PAGE.format(plotly=plotly, data=script_text(page_data(runs, options, layout)),
                       page=page)


def save_report(path, runs, options, layout):
    """Writes the report whole or not at all (files.WriteError when it
    cannot be written; MissingLibrary without plotly)."""
    files.write_atomically(path, page_text(runs, options, layout).encode('utf-8'))


# The page as a server sends it (serve): the same page, whose two scripts
# it loads from the server, by the URLs the server gives, rather than
# carry them inline. Its own script comes before the data, which it draws
# once the page is whole, and which may come a second later: it has been
# loaded and has readied Plotly by then.
SERVED_PAGE = PAGE.replace('<script>{plotly}</script>', '<script src="{plotly_src}"></script>') \
    .replace('<script>{page}</script>\n', '') \
    .replace('<script type="application/json"',
             '<script src="{page_src}"></script>\n<script type="application/json"')


def served_page_parts(plotly_src, page_src):
    """The served page before its data and after it, loading its scripts
    from these URLs: a server may send the start while it still reads the
    logs, and the browser loads Plotly meanwhile. The data between them is
    script_text(data) of page_data's, with what the live page adds."""
    start, end = SERVED_PAGE.split('{data}')
    return start.format(plotly_src=plotly_src, page_src=page_src), end
