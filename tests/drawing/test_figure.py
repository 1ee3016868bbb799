"""The figure of plot, drawn off screen from tables built
here: its panels, lines, legend and labels, a layout in which no title
overlaps a tick label, and a spike among 10 million points that is still
in the picture."""
from __future__ import division

import io

import numpy
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import to_rgb
from matplotlib.figure import Figure
from PIL import Image

from log.drawing import canvas
from log.drawing.layout import Options
from support.plot_support import run, table

ITERATIONS = numpy.arange(0, 5001, 100.0)


def new_figure():
    drawn = Figure()
    FigureCanvasAgg(drawn)
    return drawn


def draw(runs, **options):
    drawn = new_figure()
    axes = canvas.draw(drawn, runs, Options(**options))
    return drawn, axes


def four_outputs_run(name='four'):
    """Two losses and two accuracies in each table, as in a real log."""
    outputs = dict(loss_c=3 - ITERATIONS / 5000, loss_f=4 - ITERATIONS / 5000,
                   accuracy=ITERATIONS / 5000, accuracy_f=ITERATIONS / 6000)
    test_iterations = ITERATIONS[::10]
    test_outputs = dict((key, values[::10]) for key, values in outputs.items())
    return run(name, table(ITERATIONS, **outputs), table(test_iterations, **test_outputs))


def lenet_run(name):
    train = table(ITERATIONS, loss=2.0 / (1 + ITERATIONS / 500),
                  learning_rate=numpy.where(ITERATIONS < 3000, 0.01, 0.001))
    test = table(ITERATIONS[::10], accuracy=0.9 + ITERATIONS[::10] / 100000,
                 loss=1.0 / (1 + ITERATIONS[::10] / 500))
    return run(name, train, test)


def titles(axes):
    return [one.get_title() for one in axes]


def test_panels_lines_legend_and_labels():
    runs = [lenet_run('lenet'), run('no-test', table(ITERATIONS, loss=ITERATIONS / 5000))]
    drawn, axes = draw(runs, lr=True)
    assert titles(axes) == ['loss (training and test)', 'accuracy (test)', 'learning rate']
    loss, accuracy, rate = axes
    # One colour per run; training solid, test dashed; the run without a
    # test log draws its training loss alone.
    styles = [(line.get_color(), line.get_linestyle()) for line in loss.lines]
    assert styles == [('C0', '-'), ('C0', '--'), ('C1', '-')]
    assert [(line.get_color(), line.get_linestyle()) for line in accuracy.lines] == [('C0', '--')]
    legend = [text.get_text() for text in loss.get_legend().get_texts()]
    assert legend == ['lenet', 'no-test', 'training', 'test']
    assert [one.get_ylabel() for one in axes] == ['loss', 'accuracy', 'learning rate']
    assert [one.get_xlabel() for one in axes] == ['', '', 'iterations']
    assert all(one.xaxis._gridOnMajor if hasattr(one.xaxis, '_gridOnMajor')
               else one.xaxis._major_tick_kw['gridOn'] for one in axes)
    # The learning rate: a step line of the values as logged, spanning two
    # decades, so on a log scale.
    assert [line.get_drawstyle() for line in rate.lines] == ['steps-post', 'steps-post']
    assert list(rate.lines[0].get_ydata()) == list(runs[0].train['LearningRate'])
    assert rate.get_yscale() == 'log'


def test_every_metric_of_either_table_has_its_panel():
    # The training accuracies too, in the order of the log.
    drawn, axes = draw([four_outputs_run()], x_axis='hours')
    assert titles(axes) == ['accuracy (training and test)', 'accuracy_f (training and test)',
                            'loss_c (training and test)', 'loss_f (training and test)']
    # Four panels: two columns; x labels under the bottom row.
    assert [one.get_xlabel() for one in axes] == ['', '', 'hours', 'hours']
    assert numpy.allclose(axes[0].lines[0].get_xdata(), ITERATIONS / 10 / 3600)


def overlaps(box, other):
    return not (box.x1 <= other.x0 or other.x1 <= box.x0 or
                box.y1 <= other.y0 or other.y1 <= box.y0)


@pytest.mark.parametrize('metric_count, lr, x_axis, logy', [
    (0, False, 'iters', False),
    (1, True, 'seconds', True),
    (2, False, 'hours', False),
    (4, True, 'iters', True),
])
def test_no_title_overlaps_a_tick_label(metric_count, lr, x_axis, logy):
    # Big numbers make wide tick labels; names make long titles.
    iterations = ITERATIONS * 1000
    metrics = dict(('accuracy_of_a_long_name_%d' % index, iterations[::5] / 1e7)
                   for index in range(metric_count))
    test = table(iterations[::5], loss=1e5 / (1 + iterations[::5]), **metrics)
    runs = [run('a', table(iterations, loss=80.0 / (1 + iterations / 1e4)), test),
            run('b', table(iterations, loss=70.0 / (1 + iterations / 1e4)))]
    drawn, axes = draw(runs, lr=lr, x_axis=x_axis, logy=logy)
    drawn.canvas.draw()
    renderer = drawn.canvas.get_renderer()
    labels = [label.get_window_extent(renderer) for one in axes
              for label in one.get_xticklabels() + one.get_yticklabels()
              if label.get_visible() and label.get_text()]
    assert labels
    for one in axes:
        title = one.title.get_window_extent(renderer)
        assert not [label for label in labels if overlaps(title, label)], one.get_title()
        # and the title lies inside the figure
        assert 0 <= title.y0 and title.y1 <= drawn.bbox.height


def test_smoothing_draws_the_raw_curve_faint_behind():
    noisy = 1.0 + numpy.sin(ITERATIONS * 7.0)
    drawn, axes = draw([run('noisy', table(ITERATIONS, loss=noisy))], smooth=0.9, lr=True)
    raw, smoothed = axes[0].lines
    assert raw.get_alpha() == canvas.RAW_ALPHA and smoothed.get_alpha() is None
    assert list(raw.get_ydata()) == list(noisy)
    assert numpy.std(smoothed.get_ydata()) < numpy.std(noisy) / 2
    # The learning rate is never smoothed: one line, the values themselves.
    assert len(axes[1].lines) == 1


def test_log_scale_leaves_non_positive_losses_out():
    loss = numpy.linspace(-1, 10, len(ITERATIONS))
    drawn, axes = draw([run('r', table(ITERATIONS, loss=loss))], logy=True)
    assert axes[0].get_yscale() == 'log'
    drawn_values = numpy.asarray(axes[0].lines[0].get_ydata())
    assert numpy.array_equal(numpy.isnan(drawn_values), loss <= 0)


def test_runs_beyond_the_colour_cycle_get_colours_of_their_own():
    runs = [run('r%d' % index, table(ITERATIONS, loss=ITERATIONS + index)) for index in range(13)]
    drawn, axes = draw(runs)
    colours = set(tuple(to_rgb(line.get_color())) for line in axes[0].lines)
    assert len(colours) == 13


def test_a_spike_in_ten_million_points_is_in_the_image():
    count, spike = 10 * 1000 * 1000, 6543210
    random = numpy.random.RandomState(1)
    loss = 1.0 + random.uniform(0, 0.01, count)
    loss[spike] = 5.0
    iterations = numpy.arange(count, dtype=float)
    runs = [run('huge', table(iterations, seconds=iterations, loss=loss))]
    drawn, axes = draw(runs)
    line = axes[0].lines[0]
    assert len(line.get_xdata()) <= 4000
    with canvas.rendering():  # as the command renders its images
        image = Image.open(io.BytesIO(canvas.render_image(drawn, 'x.png'))).convert('RGB')
    # The pixels around where the spike's top is drawn hold the line's colour.
    x, y = axes[0].transData.transform((spike, 5.0))
    column, row = int(round(x)), int(round(image.size[1] - y))
    colour = tuple(int(round(255 * part)) for part in to_rgb(line.get_color()))
    near = [image.getpixel((column + dx, row + dy)) for dx in range(-2, 3) for dy in range(0, 4)]
    assert any(max(abs(a - b) for a, b in zip(pixel, colour)) < 40 for pixel in near)
    # And above the noise, nowhere else: the spike is one narrow line.
    x_start, _ = axes[0].transData.transform((0, 3.0))
    x_end, y_half = axes[0].transData.transform((count, 3.0))
    half_row = int(round(image.size[1] - y_half))
    hits = [column_x for column_x in range(int(x_start), int(x_end))
            if max(abs(a - b) for a, b in zip(image.getpixel((column_x, half_row)), colour)) < 40]
    assert hits and max(hits) - min(hits) <= 4 and abs(hits[0] - column) <= 3
