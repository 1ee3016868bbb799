"""Stand-ins for pandas, pyplot and os whose own cost is small, so that a
call measures the glue. All are built-in callables: `first` is a C function
of bench/stubcalls.c that takes any arguments and returns the first
positional one (or None); the others come with the interpreter.

    pd.read_csv(log, names=[...])   first: the log dict is the frame
    frame[column]                   a dict entry
    column.values                   an instance attribute
    values[1::scale]                slicing a 3-character str
    pd.to_numeric(rows)             first
    os.path.split(train_log)        operator.itemgetter('dir', 'name')
    os.path.exists(test_log)        len: true for a log, false for {}
    os.path.join(dir, name)         first
    plt.figure()                    the bound next of itertools.repeat(fig)
    fig.add_subplot(code)           dict.get of {211: sp, 212: sp, 111: sp}
    sp.set_title, sp.plot,          first
    sp.legend, plt.savefig,
    plt.show
"""
import itertools
import operator
import os
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The tests' support package builds and loads test-only extensions; the
# stubs' extension is built the same way.
sys.path.insert(0, os.path.join(ROOT, 'tests'))
from support import helper_extension  # noqa: E402


def _build_stubcalls():
    """bench/stubcalls.c built into build/bench-helpers, once per process."""
    return helper_extension('stubcalls', os.path.join(HERE, 'stubcalls.c'),
                            os.path.join(ROOT, 'build', 'bench-helpers'), flags=['-O2'])


first = _build_stubcalls().first


class Namespace(object):
    """Attributes in an instance dictionary: a read is one dict lookup."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


ROWS = 'abc'


def _column():
    return Namespace(values=ROWS)


# The logs are small dicts, which read_csv hands back as the frame; split
# reads the training log's directory and name from it.
TRAIN_LOG = {'iters': _column(), 'loss': _column(), 'dir': '/tmp/run', 'name': 'net.train'}
TEST_LOG = {'iters': _column(), 'accuracy': _column(), 'loss': _column()}
NO_TEST_LOG = {}  # exists() is false for it: the one-panel layout

SP = Namespace(set_title=first, plot=first, legend=first)
FIG = Namespace(add_subplot={211: SP, 212: SP, 111: SP}.get)

pd = Namespace(read_csv=first, to_numeric=first)
os_stub = Namespace(path=Namespace(split=operator.itemgetter('dir', 'name'), exists=len,
                                   join=first))


def next_method(iterator):
    """The iterator's own next method, a built-in that takes no arguments."""
    return getattr(iterator, '__next__', None) or iterator.next


plt = Namespace(figure=next_method(itertools.repeat(FIG)), savefig=first, show=first)

STUBS = {'pd': pd, 'os': os_stub, 'plt': plt}


def install(module):
    """Binds the stubs as the module's globals pd, os and plt; returns what
    they replaced."""
    saved = dict((name, getattr(module, name)) for name in STUBS)
    for name, stub in STUBS.items():
        setattr(module, name, stub)
    return saved


def restore(module, saved):
    for name, value in saved.items():
        setattr(module, name, value)


def stub_operations(function):
    """(statement, count) of the stub operations that one call of `function`
    makes (for show_logs, the layout is part of the name): calls of the
    stubs and reads of the stub data, not the glue around them."""
    train = [("read_csv(train_log, names=train_names)", 1),
             ("train_log['iters'].values[rows]", 2), ("to_numeric(sampled)", 2)]
    test = [("read_csv(test_log, names=test_names)", 1),
            ("test_log['iters'].values[rows]", 3), ("to_numeric(sampled)", 3)]
    if function == 'get_train_data':
        return train
    if function == 'get_test_data':
        return test
    shared = [("split(train_log)", 1), ("figure()", 1), ("exists(the_test_log)", 1),
              ("join(log_dir, image_name)", 1), ("savefig(image_path)", 1), ("show()", 1)]
    if function == 'show_logs, two panels':
        return train + test + shared + [
            ("add_subplot(211)", 2), ("set_title(title)", 2), ("plot(x, y, label=label)", 2),
            ("plot(x, y)", 1), ("legend(loc=loc)", 1)]
    return train + shared + [("add_subplot(111)", 1), ("set_title(title)", 1),
                             ("plot(x, y, label=label)", 1), ("legend(loc=loc)", 1)]


def _operation_namespace(test_log):
    return {
        'read_csv': pd.read_csv, 'to_numeric': pd.to_numeric, 'split': os_stub.path.split,
        'exists': os_stub.path.exists, 'join': os_stub.path.join, 'figure': plt.figure,
        'savefig': plt.savefig, 'show': plt.show, 'add_subplot': FIG.add_subplot,
        'set_title': SP.set_title, 'plot': SP.plot, 'legend': SP.legend,
        'train_log': TRAIN_LOG, 'test_log': TEST_LOG, 'the_test_log': test_log,
        'train_names': ['iters', 'tm', 'lr', 'loss'],
        'test_names': ['iters', 'tm', 'lr', 'accuracy', 'loss'],
        'rows': slice(1, None, 10), 'sampled': ROWS[1::10], 'log_dir': '/tmp/run',
        'image_name': 'net.train.jpg', 'image_path': '/tmp/run', 'title': '10 iters vs. loss',
        'x': ROWS[1::10], 'y': ROWS[1::10], 'label': 'loss', 'loc': 'best',
    }


def timing_loop(statement, names):
    """A function (iterations, timer, **names) -> seconds that runs
    `statement` with `names` as fast locals, as timeit does."""
    code = ('def inner(_it, _timer%s):\n'
            '    _t0 = _timer()\n'
            '    for _i in _it:\n'
            '        %s\n'
            '    return _timer() - _t0\n') % (''.join(', ' + n for n in names), statement)
    scope = {}
    exec(code, scope)
    return scope['inner']


def stub_share_seconds(function, repeat=5, number=20000):
    """Seconds that the stub operations of one call take on their own,
    each timed in its own loop with the cost of an empty loop taken off.
    The interpreter's dispatch of each operation is counted in, so this
    is an upper estimate."""
    test_log = NO_TEST_LOG if function == 'show_logs, one panel' else TEST_LOG
    namespace = _operation_namespace(test_log)
    names = sorted(namespace)
    empty_loop = timing_loop('pass', names)
    total = 0.0
    for statement, count in stub_operations(function):
        loop = timing_loop(statement, names)
        best = min((loop(itertools.repeat(None, number), timeit.default_timer, *[
            namespace[n] for n in names]) - empty_loop(itertools.repeat(None, number),
                                                      timeit.default_timer,
                                                      *[namespace[n] for n in names]))
                   / number for _ in range(repeat))
        total += max(0.0, best) * count
    return total
