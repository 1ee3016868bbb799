"""The panels of plot's figure by the naming rule (one per metric of each
head, whatever its phase and run), on the real runs and on a run of three
heads of the tests' own; the ranges each panel shows (its own x, the bulk
of its y without an opening spike, the ranges given, a constant plainly);
the x in epochs, the runs' labels and the figure's title."""
from __future__ import division

import json

import numpy
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from log import curves, runs
from log.drawing import canvas
from log.drawing.layout import Layout, Options
from support import format_log, real_log
from support.plot_support import run, table
from support.three_heads import three_heads_console_log

ITERATIONS = numpy.arange(0, 5001, 100.0)
BOTH, TEST = 'training and test', 'test'


def draw(runs_drawn, **options):
    figure = Figure()
    FigureCanvasAgg(figure)
    axes = canvas.draw(figure, runs_drawn, Options(**options))
    return figure, axes


def read_runs(*paths):
    found = []
    for path in paths:
        read = runs.read(path)
        found.append(curves.RunCurves(read.name, read.train, read.test))
    return found


def real_runs(*names):
    return read_runs(*[real_log(name) for name in names])


@pytest.fixture(scope='module')
def three_heads(tmpdir_factory):
    path = str(tmpdir_factory.mktemp('heads').join('heads.log'))
    with open(path, 'wb') as log_file:
        log_file.write(three_heads_console_log())
    return read_runs(path)


def titles(axes):
    return [one.get_title() for one in axes]


@pytest.mark.parametrize('logs, panels', [
    (['mnist-lenet.log.train'], [('loss', BOTH), ('accuracy', TEST)]),
    (['mnist-allcnn-sgd.log.train'], [('accuracy', BOTH), ('loss', BOTH)]),
    # accuracy_train and accuracy_test are the one accuracy.
    (['cnn-renamed-accuracy.log.train'], [('accuracy', BOTH), ('loss', BOTH)]),
    (['cnn-resume-tiny.log.train'], [('accuracy', BOTH), ('loss', BOTH)]),
    (['cnn-concat-commented.log.train'], [('accuracy', BOTH), ('loss', BOTH)]),
    (['raw/four-outputs-midnight.log'], [('accuracy', BOTH), ('accuracy_f', BOTH),
                                         ('loss_c', BOTH), ('loss_f', BOTH)]),
    (['raw/one-train-output.log'], [('loss/loss', BOTH), ('accuracy@1', TEST),
                                    ('accuracy@5', TEST)]),
    (['raw/resumed-tiny.log'], [('accuracy', BOTH), ('loss', BOTH)]),
    # Several runs share the panels of their metrics, the first run's first.
    (['mnist-lenet.log.train', 'cnn-renamed-accuracy.log.train', 'mnist-allcnn-sgd.log.train'],
     [('loss', BOTH), ('accuracy', BOTH)]),
], ids=['lenet', 'allcnn', 'renamed', 'resume-tiny', 'concat', 'four-outputs', 'one-output',
        'resumed-raw', 'three-runs'])
def test_the_panels_of_the_real_runs(logs, panels):
    drawn = real_runs(*logs)
    layout = Layout(drawn, Options(lr=True))
    assert [panel.title() for panel in layout.panels] == (
        ['%s (%s)' % panel for panel in panels] + ['learning rate'])


def test_a_metric_named_otherwise_by_each_run_is_one_panel_of_all_their_lines():
    drawn = real_runs('mnist-lenet.log.train', 'cnn-renamed-accuracy.log.train')
    figure, axes = draw(drawn)
    assert titles(axes) == ['loss (training and test)', 'accuracy (training and test)']
    accuracy = axes[1]
    # lenet's test accuracy, then the renamed run's training and test ones.
    assert [(line.get_color(), line.get_linestyle()) for line in accuracy.lines] == [
        ('C0', '--'), ('C1', '-'), ('C1', '--')]
    assert list(accuracy.lines[1].get_ydata()) == list(drawn[1].train['accuracy_train'])
    assert list(accuracy.lines[2].get_ydata()) == list(drawn[1].test['accuracy_test'])


def test_three_heads_have_a_panel_per_metric_and_head(three_heads):
    figure, axes = draw(three_heads, logy=True)
    assert titles(axes) == (
        ['loss%d/loss%d (training and test)' % (head, head) for head in (1, 2, 3)]
        + ['loss%d/top-%d (test)' % (head, top) for head in (1, 2, 3) for top in (1, 5)])
    # A log scale on the losses, never on the accuracies.
    assert [one.get_yscale() for one in axes] == ['log'] * 3 + ['linear'] * 6
    assert [one.get_ylabel() for one in axes[:4]] == ['loss1/loss1', 'loss2/loss2',
                                                      'loss3/loss3', 'loss1/top-1']


@pytest.mark.parametrize('patterns, shown', [
    (['loss3/*'], ['loss3/loss3 (training and test)', 'loss3/top-1 (test)',
                   'loss3/top-5 (test)']),
    (['*/top-1'], ['loss1/top-1 (test)', 'loss2/top-1 (test)', 'loss3/top-1 (test)']),
])
def test_metric_patterns_limit_the_panels(three_heads, patterns, shown):
    figure, axes = draw(three_heads, metrics=patterns, lr=True)
    assert titles(axes) == shown + ['learning rate']


def test_each_panel_spans_its_own_runs_x():
    # A run of 3.3 hours and one of 36 seconds; only the short one has a
    # top-1 accuracy.
    long_run = run('long', table(ITERATIONS, seconds=ITERATIONS * 2.4, loss=2 - ITERATIONS / 5000))
    short = ITERATIONS[:11]
    short_run = run('short', table(short, seconds=short * 0.036, loss=2 - short / 1000),
                    table(short, seconds=short * 0.036, **{'top-1': short / 1000}))
    figure, axes = draw([long_run, short_run], x_axis='hours')
    assert titles(axes) == ['loss (training)', 'top-1 (test)']
    low, high = axes[1].get_xlim()
    assert low <= 0 and 0.01 <= high < 0.012
    assert axes[0].get_xlim()[1] >= 3.3


def spiky_loss(opening=(80.0,)):
    """A loss that starts far above the rest, then falls from 3 to 1."""
    return numpy.concatenate([opening, numpy.linspace(3, 1, len(ITERATIONS) - len(opening))])


def notes(figure):
    """The figure's texts but its title."""
    return [text.get_text() for text in figure.texts if text is not figure._suptitle]


@pytest.mark.parametrize('opening', [(80.0,), (80.0, 60.0, 30.0), (numpy.nan, 80.0)],
                         ids=['one-point', 'three-points', 'after-a-nan'])
def test_an_opening_spike_is_left_out_of_the_y_range_with_a_note(opening):
    spiky = run('spiky', table(ITERATIONS, loss=spiky_loss(opening)))
    calm = run('calm', table(ITERATIONS, loss=1 + ITERATIONS / 5000))
    figure, axes = draw([spiky, calm])
    low, high = axes[0].get_ylim()
    assert 3 <= high < 3.2 and 0.8 < low <= 1
    assert notes(figure) == ['first points left out of the y range (--full-y shows them): '
                             'loss above 3']
    # The points are all drawn, the spike too.
    assert numpy.nanmax(axes[0].lines[0].get_ydata()) == 80


@pytest.mark.parametrize('loss', [
    numpy.linspace(3, 1, len(ITERATIONS)),  # falls steadily
    numpy.concatenate([[3.3], numpy.linspace(3, 1, len(ITERATIONS) - 1)]),  # not far above
    numpy.concatenate([[80, 70, 60, 50, 40, 30], numpy.ones(5)]),  # half the run is no opening
], ids=['falling', 'near', 'half-the-run'])
def test_a_start_that_is_no_spike_stays_in_the_y_range(loss):
    figure, axes = draw([run('r', table(ITERATIONS[:len(loss)], loss=loss))])
    assert axes[0].get_ylim()[1] >= loss.max() and notes(figure) == []


@pytest.mark.parametrize('options, low, high', [
    (dict(full_y=True), None, 80),
    (dict(ylim=(None, 2.0)), None, 2.0),
    (dict(ylim=(0.5, 10.0)), 0.5, 10.0),
    (dict(ylim=(0.5, None)), 0.5, 80),
])
def test_the_y_range_given_or_every_point(options, low, high):
    figure, axes = draw([run('spiky', table(ITERATIONS, loss=spiky_loss()))], **options)
    shown_low, shown_high = axes[0].get_ylim()
    assert notes(figure) == []
    assert shown_high == high if 'ylim' in options and options['ylim'][1] else shown_high >= high
    if low is not None:
        assert shown_low == low


def test_the_x_range_given():
    figure, axes = draw([lenet_like()], xlim=(1000.0, None), lr=True)
    assert [one.get_xlim()[0] for one in axes] == [1000.0] * 3
    assert all(one.get_xlim()[1] >= 5000 for one in axes)


def lenet_like():
    return run('lenet', table(ITERATIONS, loss=2.0 / (1 + ITERATIONS / 500)),
               table(ITERATIONS[::10], accuracy=0.9 + ITERATIONS[::10] / 100000,
                     loss=1.0 / (1 + ITERATIONS[::10] / 500)))


@pytest.mark.parametrize('value', [0.0001, 1e-09, 0.0, 250.0])
def test_a_constant_series_has_a_plain_tick(value):
    constant = run('constant', table(ITERATIONS, learning_rate=value, loss=1 + 0 * ITERATIONS,
                                     data_time=value + 0 * ITERATIONS))
    figure, axes = draw([constant], lr=True)
    figure.canvas.draw()
    assert titles(axes) == ['data_time (training)', 'loss (training)', 'learning rate']
    for one, shown in zip(axes, [value, 1.0, value]):
        labels = [label.get_text() for label in one.get_yticklabels() if label.get_text()]
        assert labels == ['%g' % shown]
        low, high = one.get_ylim()
        assert low < shown < high and abs((low + high) / 2 - shown) <= 1e-9 * max(1, shown)


def test_near_constant_values_have_ticks_without_an_offset():
    steady = run('steady', table(ITERATIONS, accuracy=0.98861 + ITERATIONS / 1e9))
    figure, axes = draw([steady])
    figure.canvas.draw()
    assert axes[0].yaxis.get_offset_text().get_text() == ''
    assert all(label.get_text().startswith('0.988') for label in axes[0].get_yticklabels()
               if label.get_text())


def test_epochs_on_the_x_axis():
    figure, axes = draw([lenet_like()], x_axis=curves.XAxis('epochs', 250.0))
    assert numpy.array_equal(axes[0].lines[0].get_xdata(), ITERATIONS / 250.0)
    assert axes[-1].get_xlabel() == 'epochs (250 iterations each)'


def test_the_logs_own_epochs_on_the_x_axis():
    # Epochs that no count of iterations gives, one of them missing.
    epochs = numpy.where(ITERATIONS == 100, numpy.nan, 0.5 + ITERATIONS / 300.0)
    logged = run('logged', table(ITERATIONS, Epoch=epochs, loss=2.0 / (1 + ITERATIONS / 500)),
                 table(ITERATIONS[::10], Epoch=epochs[::10], accuracy=ITERATIONS[::10] / 5000))
    figure, axes = draw([logged], x_axis=curves.XAxis('epochs'))
    assert [line.get_linestyle() for one in axes for line in one.lines] == ['-', '--']
    numpy.testing.assert_array_equal(axes[0].lines[0].get_xdata(), epochs)
    numpy.testing.assert_array_equal(axes[1].lines[0].get_xdata(), epochs[::10])
    low, high = axes[0].get_xlim()
    assert low <= 0.5 and epochs[-1] <= high < 1.1 * epochs[-1]
    assert axes[-1].get_xlabel() == 'epochs'


def test_a_real_trainer_state_drawn_on_its_epochs():
    path = format_log('trainer-state/hf-plain-trainer_state.json')
    with open(path) as state_file:
        history = json.load(state_file)['log_history']
    figure, axes = draw(read_runs(path), x_axis=curves.XAxis('epochs'))
    drawn = numpy.concatenate([line.get_xdata() for one in axes for line in one.lines])
    # Its steps run from 20 to 375; its epochs from 0.16 to 3.
    assert (drawn.min(), drawn.max()) == (min(entry['epoch'] for entry in history),
                                          max(entry['epoch'] for entry in history))
    assert drawn.max() == 3.0


def test_labels_name_the_runs_in_their_order_and_the_title_the_figure():
    drawn = [lenet_like(), run('second', table(ITERATIONS, loss=ITERATIONS / 5000)),
             run('third', table(ITERATIONS, loss=ITERATIONS / 4000))]
    figure, axes = draw(drawn, labels=['first run', 'second run'])
    legend = [text.get_text() for text in axes[0].get_legend().get_texts()]
    assert legend == ['first run', 'second run', 'third', 'training', 'test']
    # The default title names the runs as shown.
    assert figure._suptitle.get_text() == 'first run, second run, third'
    figure, axes = draw(drawn, title='three runs')
    assert figure._suptitle.get_text() == 'three runs'


def test_a_title_of_many_runs_says_how_many_more():
    drawn = [run('a-run-with-a-long-name-%d' % index, table(ITERATIONS, loss=ITERATIONS + index))
             for index in range(12)]
    layout = Layout(drawn, Options())
    assert len(layout.title) <= 100 and layout.title.endswith(' more runs')
    assert layout.title.startswith('a-run-with-a-long-name-0, a-run-with-a-long-name-1')


def test_smoothing_draws_a_sparse_series_through_its_own_points():
    # mnist-lenet logs its test loss every 1000 iterations: 2.79 at 0, 0.054
    # at 1000. Smoothed as if the straight line between them were data, the
    # curve trailed it by a smoothing length and was drawn at about 0.18.
    figure, axes = draw(real_runs('mnist-lenet.log.train'), smooth=0.9)
    loss_panel = [one for one in axes if one.get_title().startswith('loss')][0]
    dashed = [line for line in loss_panel.get_lines()
              if line.get_linestyle() == '--' and len(line.get_xdata())]
    drawn = {}
    for line in dashed:
        for x, y in zip(line.get_xdata(), line.get_ydata()):
            drawn.setdefault(float(x), []).append(float(y))
    # The raw line and the smoothed one both pass within 5% of the point.
    assert len(drawn[1000.0]) == 2
    assert all(abs(y - 0.0539136) <= 0.05 * 0.0539136 for y in drawn[1000.0]), drawn[1000.0]


# Tags logged at different steps share a table (an event run, Lightning's
# CSV): a column is NaN where only the others were logged.
EVERY = numpy.arange(len(ITERATIONS))
EVERY_FIFTH = numpy.where(EVERY % 5 == 0, ITERATIONS / 5000, numpy.nan)
EVERY_TENTH_RATE = numpy.where(EVERY % 10 == 0, 0.1 / (1 + EVERY), numpy.nan)


@pytest.mark.parametrize('smooth', [0.0, 0.9], ids=['raw', 'smoothed'])
def test_a_series_is_drawn_through_the_rows_that_hold_it(smooth):
    sparse = run('sparse', table(ITERATIONS, learning_rate=EVERY_TENTH_RATE, accuracy=EVERY_FIFTH,
                                 loss=2 - ITERATIONS / 5000))
    figure, axes = draw([sparse], lr=True, smooth=smooth)
    expected = [('accuracy (training)', ITERATIONS[::5], EVERY_FIFTH[::5]),
                ('loss (training)', ITERATIONS, 2 - ITERATIONS / 5000),
                ('learning rate', ITERATIONS[::10], EVERY_TENTH_RATE[::10])]
    assert titles(axes) == [title for title, _, _ in expected]
    for one, (title, x, y) in zip(axes, expected):
        lines = one.get_lines()
        # The raw line first (faint, when smoothed), then the smoothed one.
        assert len(lines) == (2 if smooth and title != 'learning rate' else 1)
        numpy.testing.assert_array_equal(lines[0].get_ydata(), y)
        for line in lines:
            numpy.testing.assert_array_equal(line.get_xdata(), x)
            assert not numpy.isnan(line.get_ydata()).any() and line.get_marker() == 'None'


def test_a_series_of_one_point_is_a_dot():
    one_test = run('one-test', table(ITERATIONS, loss=2 - ITERATIONS / 5000),
                   table([5000.0], loss=[1.5], accuracy=[0.75]))
    figure, axes = draw([one_test])
    drawn = [(one.get_title(), line.get_linestyle(), line.get_marker(), list(line.get_ydata()))
             for one in axes for line in one.get_lines()]
    assert drawn == [('loss (training and test)', '-', 'None', list(2 - ITERATIONS / 5000)),
                     ('loss (training and test)', '--', 'o', [1.5]),
                     ('accuracy (test)', '--', 'o', [0.75])]


def test_a_lightning_validate_file_of_one_point_a_tag_draws_each_as_a_dot():
    path = format_log('tensorboard/lightning-fit-validate-test/version_0/'
                      'events.out.tfevents.1785441960.squirrels-iMac.local.1798.4')
    figure, axes = draw(read_runs(path))
    assert [(one.get_title(), [(line.get_marker(), list(line.get_xdata()))
                               for line in one.get_lines()]) for one in axes] == [
        ('hp_metric (training)', [('o', [0.0])]), ('epoch (training)', [('o', [8595.0])]),
        ('loss (test)', [('o', [8595.0])]), ('accuracy (test)', [('o', [8595.0])])]


LR = 'learning rate'


@pytest.mark.parametrize('name, panels', [
    # Keras' validation numbers twice: at the epoch, and at the batch count.
    ('tensorboard/keras-tf2-train-validation',
     ['epoch_loss (training and test)', 'epoch_accuracy (training and test)',
      'loss_vs_iterations (test)', 'accuracy_vs_iterations (test)', LR]),
    # Lightning's fit, validate and test files: val_ and test_ both evaluation.
    ('tensorboard/lightning-fit-validate-test/version_0',
     ['hp_metric (training)', 'epoch (training)', 'loss (training and test)', 'accuracy (test)']),
    # train/ and val/ are phases; metrics/ a head, in the test table; three
    # learning rates, none of them the one.
    ('csv/ultralytics-old-padded-results.csv',
     ['box_loss (training and test)', 'cls_loss (training and test)',
      'dfl_loss (training and test)', 'lr/pg0 (training)', 'lr/pg1 (training)',
      'lr/pg2 (training)', 'metrics/precision(B) (test)', 'metrics/recall(B) (test)',
      'metrics/mAP50(B) (test)', 'metrics/mAP50-95(B) (test)']),
    ('trainer-state/hf-eval-accuracy-crlf-trainer_state.json',
     ['grad_norm (training)', 'loss (training and test)', 'accuracy (test)', 'f1_macro (test)',
      'runtime (test)', 'samples_per_second (test)', 'steps_per_second (test)', LR]),
    ('jsonl/mmengine-epoch-val-scalars.json',
     ['data_time (training and test)', 'loss (training)', 'time (training and test)',
      'memory (training)', 'accuracy/top1 (test)', LR]),
], ids=['keras-tf2', 'lightning-events', 'ultralytics', 'trainer-state', 'mmengine'])
def test_the_panels_of_other_trainers_logs(name, panels):
    layout = Layout(read_runs(format_log(name)), Options(lr=True))
    assert [panel.title() for panel in layout.panels] == panels
