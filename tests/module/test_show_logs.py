"""show_logs: the figure it draws, the image it saves, the pyplot calls it
makes, and how it unpacks what the readers return."""
from __future__ import absolute_import, division, print_function

import errno
import os

import matplotlib.pyplot as pyplot
import numpy
import pytest
from PIL import Image

from log import curvedeck
from support import MissingFileError, failure, read_csv_error, string_types, write_log

SHOW = 'log.curvedeck.show_logs'
TRAIN = 'log.curvedeck.get_train_data'
TEST = 'log.curvedeck.get_test_data'

# 25 training samples and 12 test samples with values that differ row by
# row, so that a wrongly sampled or swapped column cannot pass.
TRAIN_TEXT = 'NumIters,Seconds,LearningRate,loss\n' + ''.join(
    '%d,%.2f,0.01,%.4f\n' % (100 * k, 0.5 * k, 2.5 / (k + 1)) for k in range(25))
TEST_TEXT = 'NumIters,Seconds,LearningRate,accuracy,loss\n' + ''.join(
    '%d,%.2f,0.01,%.4f,%.4f\n' % (200 * k, 1.0 * k, 0.1 + 0.07 * k, 3.0 / (k + 2))
    for k in range(12))


@pytest.fixture(autouse=True)
def no_figures():
    pyplot.close('all')
    yield
    pyplot.close('all')


@pytest.fixture
def module(module_globals):
    """The module's globals, which a test may rebind with module.set(name,
    value) or remove with module.remove(name); both are undone afterwards."""
    return module_globals


@pytest.fixture
def net_logs(tmpdir):
    """net.train and net.test in tmpdir, the directory, and the image that
    show_logs draws beside the training log."""
    class Logs(object):
        dir = str(tmpdir)
        train = write_log(tmpdir, 'net.train', TRAIN_TEXT)
        test = write_log(tmpdir, 'net.test', TEST_TEXT)
        image = train + '.jpg'
    return Logs


def check_jpeg(path, size=(640, 480)):
    image = Image.open(path)
    assert image.format == 'JPEG'
    assert image.size == size
    image.load()
    colors = image.getcolors(maxcolors=1 << 16)  # None: more colours than that
    assert colors is None or len(colors) > 50, 'a blank picture'


def geometry(axes):
    """(rows, columns, number) of a subplot, as add_subplot was given them."""
    rows, columns, first, _ = axes.get_subplotspec().get_geometry()
    return rows, columns, first + 1


def legend_texts(axes):
    legend = axes.get_legend()
    return None if legend is None else [text.get_text() for text in legend.get_texts()]


def only_figure():
    assert len(pyplot.get_fignums()) == 1
    return pyplot.gcf()


# The picture, drawn by the real matplotlib off screen.

@pytest.mark.parametrize('scale_args, scale', [((), 10), ((3,), 3)], ids=['default', '3'])
def test_two_panel_layout(net_logs, scale_args, scale):
    assert curvedeck.show_logs(net_logs.train, net_logs.test, *scale_args) is None

    upper, lower = only_figure().axes
    assert [geometry(upper), geometry(lower)] == [(2, 1, 1), (2, 1, 2)]
    assert upper.get_position().y0 > lower.get_position().y1
    assert upper.get_title() == '%d iters vs. loss' % scale
    assert lower.get_title() == '%d iters vs. accuracy' % scale
    assert [line.get_label() for line in upper.lines] == ['train_loss', 'test loss']
    assert legend_texts(upper) == ['train_loss', 'test loss']
    assert len(lower.lines) == 1 and lower.lines[0].get_label().startswith('_')
    assert legend_texts(lower) is None

    train_iters, train_loss = curvedeck.get_train_data(net_logs.train, scale)
    test_iters, accuracy, test_loss = curvedeck.get_test_data(net_logs.test, scale)
    assert len(train_iters) == len(range(1, 26, scale)) and len(test_iters) > 1
    plotted = [(line.get_xdata(), line.get_ydata()) for line in upper.lines + lower.lines]
    expected = [(train_iters, train_loss), (test_iters, test_loss), (test_iters, accuracy)]
    for (x, y), (x_read, y_read) in zip(plotted, expected):
        numpy.testing.assert_array_equal(x, x_read)
        numpy.testing.assert_array_equal(y, y_read)
    check_jpeg(net_logs.image)


@pytest.mark.parametrize('test_log', ['missing.test', ''])
def test_one_panel_layout_without_a_test_log(net_logs, module, test_log):
    test_reads = []
    module.set('get_test_data', lambda *args: test_reads.append(args))
    test_log = os.path.join(net_logs.dir, test_log) if test_log else test_log

    assert curvedeck.show_logs(net_logs.train, test_log, 4) is None

    assert test_reads == []
    (axes,) = only_figure().axes
    assert geometry(axes) == (1, 1, 1)
    assert axes.get_title() == '4 iters vs. loss'
    assert [line.get_label() for line in axes.lines] == ['loss']
    assert legend_texts(axes) == ['loss']
    train_iters, train_loss = curvedeck.get_train_data(net_logs.train, 4)
    numpy.testing.assert_array_equal(axes.lines[0].get_xdata(), train_iters)
    numpy.testing.assert_array_equal(axes.lines[0].get_ydata(), train_loss)
    check_jpeg(net_logs.image)


# The image on disk.

@pytest.mark.parametrize('train_name, image_name', [
    ('net.train', 'net.train.jpg'),
    ('runs/net', 'runs/net.jpg'),
    ('runs/a.b.log', 'runs/a.b.log.jpg'),
])
def test_image_is_named_after_the_training_log(tmpdir, monkeypatch, train_name, image_name):
    tmpdir.mkdir('runs')
    write_log(tmpdir, train_name, TRAIN_TEXT)
    write_log(tmpdir, 'net.test', TEST_TEXT)
    monkeypatch.chdir(tmpdir)  # a relative training log: the image is relative too
    before = set(str(p.relto(tmpdir)) for p in tmpdir.visit())

    curvedeck.show_logs(train_name, 'net.test')

    after = set(str(p.relto(tmpdir)) for p in tmpdir.visit())
    assert after - before == {image_name}
    check_jpeg(image_name)


def test_existing_image_is_overwritten(net_logs):
    with open(net_logs.image, 'wb') as old:
        old.write(b'not a picture')
    curvedeck.show_logs(net_logs.train, net_logs.test)
    check_jpeg(net_logs.image)


def bad_log(kind, text):
    def make(tmpdir):
        return write_log(tmpdir, 'bad.' + kind, text)
    return make


# (train log, test log, scale) -> exception, module entries, figures left.
@pytest.mark.parametrize('train, test, scale, error, entries, figures', [
    ('missing.train', 'net.test', 10, MissingFileError, [(SHOW, 19), (TRAIN, 6)], 0),
    (bad_log('train', TRAIN_TEXT.replace('\n1000,', '\nabc,')), 'net.test', 10, ValueError,
     [(SHOW, 19), (TRAIN, 7)], 0),
    ('net.train', 'net.train', 0, ValueError, [(SHOW, 19), (TRAIN, 7)], 0),
    ('net.train', '.', 10, read_csv_error('.'), [(SHOW, 25), (TEST, 12)], 1),
    ('net.train', bad_log('test', TEST_TEXT.replace(',0.8000,', ',high,')), 10, ValueError,
     [(SHOW, 25), (TEST, 14)], 1),
    ('net.train', None, 10, TypeError, [(SHOW, 24)], 1),
], ids=['train-missing', 'train-word', 'scale-0', 'test-directory', 'test-word',
        'test-None'])
def test_no_image_when_a_step_before_saving_fails(tmpdir, net_logs, train, test, scale, error,
                                                  entries, figures):
    def path(log):
        if callable(log):
            return log(tmpdir)
        return log if log is None else os.path.join(net_logs.dir, log)
    train, test = path(train), path(test)
    before = sorted(os.listdir(net_logs.dir))
    raised, module_entries = failure(curvedeck.show_logs, train, test, scale)

    assert type(raised) is error
    assert module_entries == entries
    assert len(pyplot.get_fignums()) == figures
    assert [name for name in os.listdir(net_logs.dir) if name.endswith('.jpg')] == []
    assert sorted(os.listdir(net_logs.dir)) == sorted(before)


# Every call, checked on recording stand-ins for pyplot, os and the readers.

class Item(object):
    """A value that only compares equal to itself."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


TRAIN_ITERS, TRAIN_LOSS = Item('train_iters'), Item('train_loss')
TEST_ITERS, ACCURACY, TEST_LOSS = Item('test_iters'), Item('accuracy'), Item('test_loss')


class Stop(Exception):
    pass


class Run(object):
    """Records, in one list, every call made to the stand-ins; the call set
    as `failing` (name, occurrence) raises Stop instead of returning."""

    def __init__(self):
        self.calls = []
        self.failing = None

    def record(self, name, args, kwargs):
        self.calls.append((name, args, kwargs))
        if (name, self.names().count(name)) == self.failing:
            raise Stop(name)

    def recorder(self, name, result=None):
        def record(*args, **kwargs):
            self.record(name, args, kwargs)
            return result() if callable(result) else result
        return record

    def names(self):
        return [name for name, _, _ in self.calls]

    def pyplot(self, tag=''):
        run = self

        class Axes(object):
            def __init__(self, code):
                prefix = '%ssp%d.' % (tag, code)
                self.set_title = run.recorder(prefix + 'set_title')
                self.plot = run.recorder(prefix + 'plot')
                self.legend = run.recorder(prefix + 'legend')

        class Figure(object):
            def add_subplot(self, code):
                run.record(tag + 'add_subplot', (code,), {})
                return Axes(code)

        class Pyplot(object):
            figure = staticmethod(self.recorder(tag + 'figure', Figure))
            savefig = staticmethod(self.recorder(tag + 'savefig'))
            show = staticmethod(self.recorder(tag + 'show'))

        return Pyplot()

    def os(self, exists=None, split=None):
        """An os whose path functions record their calls and then do what
        os.path does, or return `exists` / `split` when given."""
        run = self

        def recording(name, function, fixed):
            def call(*args):
                run.record(name, args, {})
                return function(*args) if fixed is None else fixed
            return call

        split_result, exists_result = split, exists

        class Path(object):
            split = staticmethod(recording('split', os.path.split, split_result))
            exists = staticmethod(recording('exists', os.path.exists, exists_result))
            join = staticmethod(recording('join', os.path.join, None))

        class Os(object):
            path = Path()

        return Os()


@pytest.fixture
def run(module):
    """show_logs with every global rebound to a recording stand-in; the
    readers return Items."""
    run = Run()
    module.set('plt', run.pyplot())
    module.set('os', run.os())
    module.set('get_train_data', run.recorder('get_train_data', lambda: (TRAIN_ITERS,
                                                                            TRAIN_LOSS)))
    module.set('get_test_data', run.recorder('get_test_data', lambda: (TEST_ITERS, ACCURACY,
                                                                          TEST_LOSS)))
    run.module = module
    return run


def two_panel_calls(train_log, test_log, scale, image):
    log_dir, log_name = os.path.split(train_log)
    return [
        ('get_train_data', (train_log, scale), {}),
        ('split', (train_log,), {}),
        ('figure', (), {}),
        ('exists', (test_log,), {}),
        ('get_test_data', (test_log, scale), {}),
        ('add_subplot', (211,), {}),
        ('sp211.set_title', ('%s iters vs. loss' % scale,), {}),
        ('sp211.plot', (TRAIN_ITERS, TRAIN_LOSS), {'label': 'train_loss'}),
        ('sp211.plot', (TEST_ITERS, TEST_LOSS), {'label': 'test loss'}),
        ('sp211.legend', (), {'loc': 'best'}),
        ('add_subplot', (212,), {}),
        ('sp212.set_title', ('%s iters vs. accuracy' % scale,), {}),
        ('sp212.plot', (TEST_ITERS, ACCURACY), {}),
        ('join', (log_dir, log_name + '.jpg'), {}),
        ('savefig', (image,), {}),
        ('show', (), {}),
    ]


def one_panel_calls(train_log, test_log, scale, image):
    log_dir, log_name = os.path.split(train_log)
    return [
        ('get_train_data', (train_log, scale), {}),
        ('split', (train_log,), {}),
        ('figure', (), {}),
        ('exists', (test_log,), {}),
        ('add_subplot', (111,), {}),
        ('sp111.set_title', ('%s iters vs. loss' % scale,), {}),
        ('sp111.plot', (TRAIN_ITERS, TRAIN_LOSS), {'label': 'loss'}),
        ('sp111.legend', (), {'loc': 'best'}),
        ('join', (log_dir, log_name + '.jpg'), {}),
        ('savefig', (image,), {}),
        ('show', (), {}),
    ]


def texts(calls):
    return [value for _, args, kwargs in calls for value in args + tuple(kwargs.values())
            if isinstance(value, string_types)]


@pytest.mark.parametrize('scale_args, scale', [((), 10), ((-3,), -3), (('every',), 'every')],
                         ids=['default', 'negative', 'text'])
@pytest.mark.parametrize('layout', ['two panels', 'one panel'])
def test_calls_in_order(run, net_logs, layout, scale_args, scale):
    test_log = net_logs.test if layout == 'two panels' else net_logs.test + '.missing'
    expected = two_panel_calls if layout == 'two panels' else one_panel_calls

    assert curvedeck.show_logs(net_logs.train, test_log, *scale_args) is None

    assert run.calls == expected(net_logs.train, test_log, scale, net_logs.image)
    assert all(type(text) is str for text in texts(run.calls))


@pytest.mark.parametrize('layout, failing, line', [
    ('two panels', ('split', 1), 20),
    ('two panels', ('figure', 1), 22),
    ('two panels', ('exists', 1), 24),
    ('two panels', ('add_subplot', 1), 28),
    ('two panels', ('sp211.set_title', 1), 29),
    ('two panels', ('sp211.plot', 1), 30),
    ('two panels', ('sp211.plot', 2), 31),
    ('two panels', ('sp211.legend', 1), 32),
    ('two panels', ('add_subplot', 2), 34),
    ('two panels', ('sp212.set_title', 1), 35),
    ('two panels', ('sp212.plot', 1), 36),
    ('two panels', ('join', 1), 44),
    ('two panels', ('savefig', 1), 44),
    ('two panels', ('show', 1), 45),
    ('one panel', ('add_subplot', 1), 39),
    ('one panel', ('sp111.set_title', 1), 40),
    ('one panel', ('sp111.plot', 1), 41),
    ('one panel', ('sp111.legend', 1), 42),
    ('one panel', ('join', 1), 44),
])
def test_failing_call_ends_the_call_with_its_line(run, net_logs, layout, failing, line):
    test_log = net_logs.test if layout == 'two panels' else net_logs.test + '.missing'
    expected = two_panel_calls if layout == 'two panels' else one_panel_calls
    run.failing = failing
    raised, entries = failure(curvedeck.show_logs, net_logs.train, test_log)
    assert (type(raised), str(raised), entries) == (Stop, failing[0], [(SHOW, line)])
    # Nothing after the failing call, and everything before it as usual.
    all_calls = expected(net_logs.train, test_log, 10, net_logs.image)
    assert run.calls == all_calls[:len(run.calls)]
    assert run.calls[-1][0] == failing[0]


@pytest.mark.parametrize('value, panels', [
    (True, [211, 212]), ('yes', [211, 212]), (7, [211, 212]), ([0], [211, 212]),
    (False, [111]), (None, [111]), (0, [111]), ('', [111]), ((), [111]),
])
def test_exists_decides_by_truth_value(run, value, panels):
    run.module.set('os', run.os(exists=value))
    curvedeck.show_logs('net.train', 'net.test')
    assert [args[0] for name, args, _ in run.calls if name == 'add_subplot'] == panels


def test_truth_test_that_raises_fails_at_line_24(run):
    class Undecided(object):
        def __bool__(self):
            raise ZeroDivisionError('undecided')

        __nonzero__ = __bool__
    run.module.set('os', run.os(exists=Undecided()))
    raised, entries = failure(curvedeck.show_logs, 'net.train', 'net.test')
    assert (type(raised), str(raised), entries) == (ZeroDivisionError, 'undecided', [(SHOW, 24)])
    assert run.names()[-1] == 'exists'


def test_globals_are_looked_up_at_each_step(run):
    """The readers rebind plt while show_logs runs: the figure comes from the
    pyplot in place when the figure is made, savefig and show from the one in
    place by the end."""
    def train_reader(log_file, scale):
        run.module.set('plt', run.pyplot('first.'))
        return TRAIN_ITERS, TRAIN_LOSS

    def test_reader(log_file, scale):
        run.module.set('plt', run.pyplot('second.'))
        return TEST_ITERS, ACCURACY, TEST_LOSS

    run.module.set('get_train_data', train_reader)
    run.module.set('get_test_data', test_reader)
    curvedeck.show_logs('net.train', __file__)
    assert run.names() == [
        'split', 'first.figure', 'exists', 'first.add_subplot', 'first.sp211.set_title',
        'first.sp211.plot', 'first.sp211.plot', 'first.sp211.legend', 'first.add_subplot',
        'first.sp212.set_title', 'first.sp212.plot', 'join', 'second.savefig', 'second.show']


@pytest.mark.parametrize('name, line, calls_before', [
    ('get_train_data', 19, []),
    ('os', 20, ['get_train_data']),
    ('plt', 22, ['get_train_data', 'split']),
    ('get_test_data', 25, ['get_train_data', 'split', 'figure', 'exists']),
])
def test_missing_global_is_a_name_error(run, name, line, calls_before):
    run.module.remove(name)
    raised, entries = failure(curvedeck.show_logs, 'net.train', __file__)
    assert type(raised) is NameError
    assert str(raised) == "name '%s' is not defined" % name
    assert entries == [(SHOW, line)]
    assert run.names() == calls_before


def test_savefig_is_fetched_before_the_image_path_is_made(run):
    pyplot_without_savefig = run.pyplot()
    del type(pyplot_without_savefig).savefig
    run.module.set('plt', pyplot_without_savefig)
    raised, entries = failure(curvedeck.show_logs, 'net.train', __file__)
    assert type(raised) is AttributeError and 'savefig' in str(raised)
    assert entries == [(SHOW, 44)]
    assert 'join' not in run.names()


# savefig and show of the real pyplot.

@pytest.fixture
def shows(monkeypatch):
    """Replaces pyplot.show with a recorder; set shows.result to a value to
    return or an exception to raise."""
    class Shows(list):
        result = None

    calls = Shows()

    def show(*args, **kwargs):
        calls.append((args, kwargs))
        if isinstance(calls.result, Exception):
            raise calls.result
        return calls.result

    monkeypatch.setattr(pyplot, 'show', show)
    return calls


@pytest.mark.parametrize('directory, code', [('a-file', errno.ENOTDIR),
                                             ('missing', errno.ENOENT)])
def test_savefig_failure_ends_the_call_at_line_44(tmpdir, module, shows, directory, code):
    # The tests run as root, for whom no directory is read-only: a path under
    # a regular file, or under a missing directory, cannot be written by anyone.
    tmpdir.join('a-file').write('')
    iters = numpy.arange(5.0)
    module.set('get_train_data', lambda log_file, scale: (iters, iters[::-1]))
    module.set('get_test_data', lambda log_file, scale: (iters, iters / 5, iters))
    train_log = os.path.join(str(tmpdir), directory, 'net.train')

    raised, entries = failure(curvedeck.show_logs, train_log, __file__)

    assert isinstance(raised, EnvironmentError) and raised.errno == code
    assert entries == [(SHOW, 44)]
    assert shows == []
    figure = only_figure()
    assert [axes.get_title() for axes in figure.axes] == ['10 iters vs. loss',
                                                          '10 iters vs. accuracy']


def test_what_show_returns_is_dropped(net_logs, shows):
    shows.result = 'the window was closed'
    assert curvedeck.show_logs(net_logs.train, net_logs.test) is None
    assert shows == [((), {})]


def test_show_failure_ends_the_call_at_line_45_and_keeps_the_image(net_logs, shows):
    shows.result = RuntimeError('no window')
    raised, entries = failure(curvedeck.show_logs, net_logs.train, net_logs.test)
    assert (type(raised), entries) == (RuntimeError, [(SHOW, 45)])
    check_jpeg(net_logs.image)
    assert len(shows) == 1


# Unpacking what the readers (and os.path.split) return.

class Items(object):
    """An iterator over `items` that then raises `end`; counts requests."""

    def __init__(self, items, end=StopIteration):
        self.items = list(items)
        self.end = end
        self.requests = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.requests += 1
        if self.items:
            return self.items.pop(0)
        raise self.end

    next = __next__


class Finished(StopIteration):
    pass


class PairTuple(tuple):
    """Holds three items but iterates over two: a tuple subclass is iterated."""

    def __iter__(self):
        return iter(self[:2])


class ShortList(list):
    def __iter__(self):
        return iter(self[:1])


class Unlistable(object):
    def __iter__(self):
        raise KeyError('no iterator')


A, B, C, D = Item('a'), Item('b'), Item('c'), Item('d')
TOO_MANY_2 = (ValueError, 'too many values to unpack (expected 2)')
TOO_MANY_3 = (ValueError, 'too many values to unpack (expected 3)')
FOUR_ITEMS = list(Item(str(k)) for k in range(100))

# reader, what it returns (made anew for each test), and the outcome:
# the values plotted, or (exception type, message), or an exception type.
UNPACKING = [
    ('get_train_data', lambda: [A, B], (A, B)),
    ('get_train_data', lambda: (x for x in (A, B)), (A, B)),
    ('get_train_data', lambda: Items([A, B], Finished), (A, B)),
    ('get_train_data', lambda: PairTuple((A, B, C)), (A, B)),
    ('get_train_data', lambda: (A, B, C), TOO_MANY_2),
    ('get_train_data', lambda: [A, B, C], TOO_MANY_2),
    ('get_train_data', lambda: (x for x in (A, B, C)), TOO_MANY_2),
    ('get_train_data', lambda: (A,), (ValueError, 'need more than 1 value to unpack')),
    ('get_train_data', lambda: [], (ValueError, 'need more than 0 values to unpack')),
    ('get_train_data', lambda: Items([A]), (ValueError, 'need more than 1 value to unpack')),
    ('get_train_data', lambda: Items([A], Finished('done')),
     (ValueError, 'need more than 1 value to unpack')),
    ('get_train_data', lambda: ShortList([A, B]), (ValueError, 'need more than 1 value to unpack')),
    ('get_train_data', lambda: None, (TypeError, "'NoneType' object is not iterable")),
    ('get_train_data', lambda: 42, (TypeError, "'int' object is not iterable")),
    ('get_train_data', lambda: Unlistable(), (KeyError, "'no iterator'")),
    ('get_train_data', lambda: Items([A], KeyError('early')), (KeyError, "'early'")),
    ('get_train_data', lambda: Items([A, B], KeyError('late')), (KeyError, "'late'")),
    ('get_test_data', lambda: (A, B, C), (A, B, C)),
    ('get_test_data', lambda: iter([A, B, C]), (A, B, C)),
    ('get_test_data', lambda: (A, B), (ValueError, 'need more than 2 values to unpack')),
    ('get_test_data', lambda: Items([A, B]), (ValueError, 'need more than 2 values to unpack')),
    ('get_test_data', lambda: [A, B, C, D], TOO_MANY_3),
    ('get_test_data', lambda: Items(FOUR_ITEMS), TOO_MANY_3),
    ('get_test_data', lambda: None, (TypeError, "'NoneType' object is not iterable")),
]


@pytest.mark.parametrize('reader, result, outcome', UNPACKING)
def test_unpacking_reader_results(run, reader, result, outcome):
    returned = result()
    run.module.set(reader, lambda log_file, scale: returned)
    line = 19 if reader == 'get_train_data' else 25
    if isinstance(outcome[0], Item):
        assert curvedeck.show_logs('net.train', __file__) is None
        plotted = [args for name, args, _ in run.calls if name.endswith('.plot')]
        if reader == 'get_train_data':
            assert plotted[0] == outcome
        else:
            test_iters, accuracy, test_loss = outcome
            assert plotted[1:] == [(test_iters, test_loss), (test_iters, accuracy)]
    else:
        raised, entries = failure(curvedeck.show_logs, 'net.train', __file__)
        assert (type(raised), str(raised)) == outcome
        assert entries == [(SHOW, line)]
        assert ('figure' in run.names()) == (line == 25)
        assert 'savefig' not in run.names()
    if isinstance(returned, Items):
        # Never more than one request beyond the values it needs.
        assert returned.requests <= (3 if reader == 'get_train_data' else 4)


@pytest.mark.parametrize('parts, outcome', [
    (('runs', 'net.train', 'extra'), TOO_MANY_2 + (20,)),
    (('net.train',), (ValueError, 'need more than 1 value to unpack', 20)),
    (('runs', 5), (TypeError, "unsupported operand type(s) for +: 'int' and 'str'", 44)),
    ('ab', ('a', 'b.jpg')),
    ([u'runs', u'net'], (u'runs', u'net.jpg')),
])
def test_what_split_returns_makes_the_image_path(run, parts, outcome):
    run.module.set('os', run.os(split=parts))
    if isinstance(outcome[0], type):
        raised, entries = failure(curvedeck.show_logs, 'net.train', __file__)
        assert (type(raised), str(raised), entries) == outcome[:2] + ([(SHOW, outcome[2])],)
        assert 'join' not in run.names()
    else:
        curvedeck.show_logs('net.train', __file__)
        assert run.calls[-3:-1] == [('join', outcome, {}), ('savefig', (os.path.join(*outcome),),
                                                            {})]
