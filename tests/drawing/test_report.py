"""The data of plot's HTML report, without a browser: each curve embedded
as the points of the image's bucket reduction, a spike of a long run
among them, the axes the runs have with the span smoothing measures
along, and the page's text safe inside its script elements whatever the
runs are named."""
from __future__ import absolute_import, division, print_function

import json
import sys

import numpy
import pytest

pytestmark = pytest.mark.skipif(sys.version_info[0] < 3, reason='the report is Python 3 only')

from log import curves, runs  # noqa: E402
from log.drawing import report  # noqa: E402
from log.drawing.layout import Layout, Options  # noqa: E402
from support import browser  # noqa: E402
from support.plot_support import run, table, write_parsed_run, write_spiky_train_log  # noqa: E402


def read_runs(*paths):
    found = []
    for path in paths:
        read = runs.read(str(path))
        found.append(curves.RunCurves(read.name, read.train, read.test))
    return found


def page_data(runs_drawn, **options):
    options = Options(**options)
    return report.page_data(runs_drawn, options, Layout(runs_drawn, options))


@pytest.mark.parametrize('x_axis', ['iters', 'hours'])
def test_each_curve_is_the_images_reduction_of_it(tmpdir, x_axis):
    drawn = read_runs(write_parsed_run(tmpdir, 'a', rows=300), write_parsed_run(tmpdir, 'b'))
    options = Options(x_axis=x_axis, max_points=40, lr=True)
    layout = Layout(drawn, options)
    data = report.page_data(drawn, options, layout)
    assert [panel['title'] for panel in data['panels']] == \
        [panel.title() for panel in layout.panels]
    checked = 0
    for panel, planned in zip(data['panels'], layout.panels):
        for line, planned_line in zip(panel['lines'], planned.lines):
            table_drawn, y = planned_line.values(drawn[planned_line.run_index])
            x = drawn[planned_line.run_index].x(table_drawn, x_axis)
            kept = curves.reduce_points(x, y, 40, True if x_axis == 'iters' else None)
            points = line['points'][x_axis]
            assert len(kept) < len(y) or len(y) <= 40
            numpy.testing.assert_array_equal(report.decoded(points['x']),
                                             x[kept].astype(numpy.float32))
            numpy.testing.assert_array_equal(report.decoded(points['y']),
                                             y[kept].astype(numpy.float32))
            if x_axis == 'hours':
                numpy.testing.assert_array_equal(report.decoded(points['iteration']),
                                                 table_drawn['NumIters'].values[kept])
            checked += 1
    assert checked == 8  # of each run: the training and test loss, the accuracy, the rate
    assert data['runs'] == ['a', 'b']


def test_a_spike_in_a_long_run_is_embedded(tmpdir):
    rows, spike = 1000000, 612345
    path = write_spiky_train_log(str(tmpdir.join('long.log.train')), rows, spike)
    data = page_data(read_runs(path))
    points = data['panels'][0]['lines'][0]['points']['iters']
    x, y = report.decoded(points['x']), report.decoded(points['y'])
    assert len(y) <= 4000
    assert y.max() == 5.0 and x[y.argmax()] == spike


def test_the_axes_are_those_the_runs_have():
    timed = run('timed', table([0, 100, 200], loss=[3, 2, 1]))
    untimed = run('untimed', table([0, 100, 200], loss=[3, 2, 1]).drop(columns=['Seconds']))
    epochs = curves.XAxis('epochs', 50)
    assert [axis['name'] for axis in page_data([timed], x_axis=epochs)['axes']] == \
        ['iters', 'epochs', 'hours']
    assert [axis['name'] for axis in page_data([timed, untimed])['axes']] == ['iters']
    seconds = page_data([timed], x_axis='seconds')['axes']
    assert [(axis['name'], axis['span']) for axis in seconds] == [('iters', 200), ('seconds', 20)]
    assert [axis['clock'] for axis in page_data([timed], x_axis=epochs)['axes']] == \
        ['iters', 'iters', 'hours']


@pytest.mark.parametrize('name', ['</script><script>alert(1)</script>', '<!--', 'a\u2028b',
                                  'caf\udce9'])
def test_any_name_stays_inside_the_data_element(tmpdir, monkeypatch, name):
    monkeypatch.setattr(report, 'plotly_script_path', lambda: str(script))
    script = tmpdir.join('plotly.min.js')
    script.write('var Plotly = {};')
    drawn = [run(name, table([0, 100, 200], loss=[3, 2, 1]))]
    options = Options(title=name)
    page = tmpdir.join('page.html')
    report.save_report(str(page), drawn, options, Layout(drawn, options))
    data = browser.embedded_data(page)
    assert data['runs'] == [report.drawn_text(name)]
    assert data['title'] == report.drawn_text(name)
    assert page.read_text('utf-8').count('</script>') == 3


def test_without_plotly_the_report_says_what_to_install(monkeypatch):
    import importlib.util
    monkeypatch.setattr(importlib.util, 'find_spec', lambda name: None)
    with pytest.raises(report.MissingLibrary) as raised:
        report.plotly_script_path()
    assert str(raised.value) == \
        "the HTML report needs plotly: pip install 'curvedeck[report]' (or pip install plotly)"


def test_the_data_is_strict_json():
    drawn = [run('nan', table([0, 100, 200], loss=[numpy.nan, 2, numpy.inf]))]
    text = report.script_text(page_data(drawn))
    assert json.loads(text)['runs'] == ['nan']
