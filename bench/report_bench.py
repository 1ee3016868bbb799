"""Benchmark of plot's HTML report (make bench). Prints one table.

10 runs of 6 panels of 4,000 points each (240,000 points): the report's
size, and its first render in headless Chromium (performance.now() when
Plotly's first render has ended, counted from the page's navigation
start, best of --rounds loads). For comparison, the same curves drawn with
Bokeh (its script inlined from the installed package, without the parts
the figure does not use: the report's own controls are plain DOM), measured the same way: when Bokeh's
embedding has rendered the figure.

Python 3 with plotly, selenium and Debian's chromium and chromedriver
(tools/system-packages.sh chromium chromedriver); Bokeh where it is
installed (requirements-dev.txt, on the newest Python 3).

    python bench/report_bench.py [--rounds 3] [--quick]
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, 'tests'))

RUNS = 10
POINTS = 4000
# Six metrics: six panels by the naming rule.
METRICS = ('loss', 'accuracy', 'top-5', 'mse', 'f1', 'data_time')
BOKEH_DONE = 'window.bokehRendered = performance.now();'


def make_runs(timed=True):
    """The runs; `timed`: with their Seconds, which give the page its hours
    axis (a second set of points per curve)."""
    import numpy
    import pandas
    from log import curves
    random = numpy.random.RandomState(0)
    iterations = numpy.arange(POINTS) * 10.0
    made = []
    for index in range(RUNS):
        columns = {'NumIters': iterations, 'Seconds': iterations / 5.0,
                   'LearningRate': numpy.full(POINTS, 0.01)}
        for metric in METRICS:
            columns[metric] = numpy.exp(-iterations / (5000.0 + 500 * index)) + \
                0.05 * random.rand(POINTS)
        table = pandas.DataFrame(columns, columns=['NumIters', 'Seconds', 'LearningRate']
                                 + list(METRICS))
        if not timed:
            table = table.drop(columns=['Seconds'])
        made.append(curves.RunCurves('run-%d' % index, table))
    return made


def write_report(path, runs):
    from log.drawing import report
    from log.drawing.layout import Layout, Options
    options = Options(max_points=POINTS)
    layout = Layout(runs, options)
    assert len(layout.panels) == len(METRICS)
    report.save_report(path, runs, options, layout)


def write_bokeh_page(path, runs):
    """The same curves as Bokeh figures in the report's grid, their x ranges
    shared; the page notes when Bokeh's embedding has rendered."""
    from bokeh.embed import file_html
    from bokeh.layouts import gridplot
    from bokeh.plotting import figure
    from bokeh.resources import INLINE
    from log import files
    from log.drawing.layout import run_colours
    import matplotlib.colors
    colours = [matplotlib.colors.to_hex(colour) for colour in run_colours(len(runs))]
    panels = []
    for metric in METRICS:
        shared = {'x_range': panels[0].x_range} if panels else {}
        panel = figure(title=metric, width=600, height=300,
                       tools='box_zoom,wheel_zoom,reset,hover', **shared)
        for colour, run in zip(colours, runs):
            panel.line(run.train['NumIters'].values, run.train[metric].values, color=colour,
                       legend_label=run.name)
        panels.append(panel)
    # Inline resources: file_html leaves out the parts the figure does not use.
    page = file_html(gridplot(panels, ncols=2), INLINE, 'bokeh')
    hook = 'embed.embed_items(docs_json, render_items)'
    assert hook in page
    page = page.replace(hook, hook + '.then(function () { %s })' % BOKEH_DONE, 1)
    files.write_atomically(path, page.encode('utf-8'))


def first_render(driver, path, expression, rounds):
    """The best of `rounds` loads: the page's own time of its first render."""
    best = None
    for _ in range(rounds):
        driver.get('file://' + path)
        deadline = time.time() + 60
        value = None
        while value is None and time.time() < deadline:
            value = driver.execute_script('return ' + expression)
            time.sleep(0.02)
        if value is None:
            raise SystemExit('report_bench: %s did not render' % path)
        best = value if best is None else min(best, value)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--quick', action='store_true', help='one load of each page')
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.rounds = 1
    if sys.version_info[0] < 3:
        print('report_bench: the report is Python 3 only; nothing measured')
        return 0
    from support import browser
    missing = browser.missing_browser()
    if missing:
        print('report_bench: %s; nothing measured' % missing)
        return 0
    runs = make_runs()
    # Without their Seconds, the runs give the report the iterations alone:
    # one set of points per curve, as Bokeh's page has.
    untimed_runs = make_runs(timed=False)
    directory = tempfile.mkdtemp(prefix='report-bench-')
    rendered = 'window.curvedeckReport && window.curvedeckReport.firstRender'
    pages = [('plotly', os.path.join(directory, 'plotly.html'), runs, write_report, rendered),
             ('plotly, iterations alone', os.path.join(directory, 'plotly-iters.html'),
              untimed_runs, write_report, rendered)]
    try:
        import bokeh  # noqa: F401 (only whether it is there)
        pages.append(('bokeh', os.path.join(directory, 'bokeh.html'), runs, write_bokeh_page,
                      'window.bokehRendered || null'))
    except ImportError:
        print('report_bench: bokeh is not installed; Plotly alone is measured')
    driver = browser.start_chromium()
    rows = []
    try:
        for name, path, page_runs, write_page, expression in pages:
            started = time.time()
            write_page(path, page_runs)
            written = time.time() - started
            rows.append((name, os.path.getsize(path) / 1e6, written,
                         first_render(driver, path, expression, arguments.rounds)))
    finally:
        driver.quit()
    print('%d runs x %d panels x %d points' % (RUNS, len(METRICS), POINTS))
    print('%-26s %8s %10s %16s' % ('page', 'size MB', 'written s', 'first render ms'))
    for name, size, written, render in rows:
        print('%-26s %8.2f %10.2f %16.0f' % (name, size, written, render))
    for _, path, _, _, _ in pages:
        os.unlink(path)
    os.rmdir(directory)
    return 0


if __name__ == '__main__':
    sys.exit(main())
