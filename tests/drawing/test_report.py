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
            numpy.testing.assert_array_equal(report.embedded_array(data, points['x']),
                                             x[kept].astype(numpy.float32))
            numpy.testing.assert_array_equal(report.embedded_array(data, points['y']),
                                             y[kept].astype(numpy.float32))
            if x_axis == 'hours':
                numpy.testing.assert_array_equal(report.embedded_array(data, points['iteration']),
                                                 table_drawn['NumIters'].values[kept])
            checked += 1
    assert checked == 8  # of each run: the training and test loss, the accuracy, the rate
    assert data['runs'] == ['a', 'b']


def test_each_distinct_array_is_embedded_once():
    # Two panels of one table with fewer rows than a reduction keeps: one x
    # array on each clock for both, and the y of the iterations' clock
    # again on the hours' clock.
    timed = run('timed', table([0, 100, 200, 300], seconds=[0, 36, 72, 108], loss=[4, 3, 2, 1],
                               accuracy=[0.1, 0.2, 0.3, 0.4]))
    options = Options(x_axis=curves.XAxis('hours'))
    data = report.page_data([timed], options, Layout([timed], options))
    lines = [line for panel in data['panels'] for line in panel['lines']]
    x_references = set(line['points'][clock]['x'] for line in lines for clock in ('iters', 'hours'))
    y_references = set(line['points'][clock]['y'] for line in lines for clock in ('iters', 'hours'))
    assert len(data['arrays']) == len(x_references) + len(y_references)
    assert len(x_references) == 2 and len(y_references) == len(lines)
    hours = report.embedded_array(data, lines[0]['points']['hours']['x'])
    numpy.testing.assert_allclose(hours, [0, 0.01, 0.02, 0.03], rtol=1e-6)


def test_a_spike_in_a_long_run_is_embedded(tmpdir):
    rows, spike = 1000000, 612345
    path = write_spiky_train_log(str(tmpdir.join('long.log.train')), rows, spike)
    data = page_data(read_runs(path))
    points = data['panels'][0]['lines'][0]['points']['iters']
    x, y = report.embedded_array(data, points['x']), report.embedded_array(data, points['y'])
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
    # A log that counts its own epochs: they are an axis of their own points.
    counted = table([0, 100, 200], loss=[3, 2, 1])
    counted['Epoch'] = [0.5, 1.0, 1.5]
    own = page_data([run('own', counted)], x_axis='epochs')
    assert [(axis['name'], axis['clock']) for axis in own['axes']] == \
        [('iters', 'iters'), ('epochs', 'epochs'), ('hours', 'hours')]
    points = own['panels'][0]['lines'][0]['points']['epochs']
    numpy.testing.assert_array_equal(report.embedded_array(own, points['x']), [0.5, 1.0, 1.5])
    numpy.testing.assert_array_equal(report.embedded_array(own, points['iteration']),
                                     [0, 100, 200])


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


ITERATIONS = numpy.arange(0, 5001, 100.0)
SPIKY_LOSS = numpy.concatenate([[80.0], numpy.linspace(3, 1, len(ITERATIONS) - 1)])


def image_of(runs_drawn, **options):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from log.drawing import canvas
    figure = Figure()
    FigureCanvasAgg(figure)
    axes = canvas.draw(figure, runs_drawn, Options(**options))
    return figure, axes


def starting_y_range(panel):
    """The y range the page gives the panel at first, as report_page.js
    makes it of the data; None for Plotly's range of every point."""
    shown = panel['y_range']
    if shown is None:
        return None
    margin = 0.05 * (shown['high'] - shown['low']) if shown['margins'] else 0.0
    return shown['low'] - margin, shown['high'] + margin


@pytest.mark.parametrize('options', [{}, dict(ylim=(0.5, 10.0)), dict(ylim=(None, 2.0)),
                                     dict(full_y=True)],
                         ids=['spike-left-out', 'ylim', 'ylim-open-below', 'full-y'])
def test_each_panel_starts_on_the_images_y_range_with_its_note(options):
    drawn = [run('spiky', table(ITERATIONS, loss=SPIKY_LOSS)),
             run('calm', table(ITERATIONS, loss=1 + ITERATIONS / 5000))]
    figure, axes = image_of(drawn, **options)
    data = page_data(drawn, **options)
    shown = starting_y_range(data['panels'][0])
    if options.get('full_y'):
        # Every point, as the image shows them: the page's own range.
        assert shown is None and axes[0].get_ylim()[1] >= 80
    else:
        numpy.testing.assert_allclose(shown, axes[0].get_ylim(), rtol=1e-9)
    notes = [text.get_text() for text in figure.texts if text is not figure._suptitle]
    assert [data['spike_note']] == (notes or [''])


def test_a_line_goes_through_its_own_points_in_a_table_shared_with_others():
    # As Keras' validation folder holds them: a metric per epoch (steps 0 to
    # 3) beside one logged every 1000 iterations, and one logged more
    # seldom than the others among them.
    nan = numpy.nan
    test = table([0, 1, 2, 3, 1000, 2000], epoch_loss=[0.5, 0.4, 0.3, 0.2, nan, nan],
                 evaluation_loss_vs_iterations=[nan, nan, nan, nan, 0.3, 0.2],
                 top5=[0.1, nan, nan, 0.4, nan, 0.6])
    train = table([0, 1, 2, 3], epoch_loss=[0.6, 0.5, 0.4, 0.3])
    data = page_data([run('keras', train, test)])
    xs = dict((panel['title'], [report.embedded_array(data, line['points']['iters']['x'])
                                for line in panel['lines']])
              for panel in data['panels'])
    assert [list(x) for x in xs['epoch_loss (training and test)']] == [[0, 1, 2, 3]] * 2
    assert [list(x) for x in xs['loss_vs_iterations (test)']] == [[1000, 2000]]
    assert [list(x) for x in xs['top5 (test)']] == [[0, 3, 2000]]
