"""Stand-ins for pandas and for the module's other globals, which record what
the module's functions ask of them. The tests bind them in the module
dictionary (with the module_globals fixture, so that they are restored)."""
from __future__ import absolute_import, division, print_function

from support import Namespace


class Stop(Exception):
    """Raised by a stand-in to end a call once it has seen what it wanted."""


class Column(object):
    def __init__(self, values):
        self.values = values


class RecordingArray(object):
    """An array whose subscript (by key) records the key and hands back a
    token naming the column."""

    def __init__(self, column, calls):
        self.column = column
        self.calls = calls

    def __getitem__(self, key):
        self.calls.append(('subscript', self.column, key))
        return ('sampled', self.column)


class FakeFrame(object):
    def __init__(self, pandas):
        self.pandas = pandas

    def __getitem__(self, column):
        self.pandas.calls.append(('column', column))
        return Column(self.pandas.values_for(column))


class FakePandas(object):
    """pd for the readers: read_csv gives a frame whose columns' `values` come
    from values_for(column) (a recording array by default); to_numeric tags
    what it is given. Every call is logged in `calls`."""

    def __init__(self, values_for=None):
        self.calls = []
        if values_for is None:
            values_for = lambda column: RecordingArray(column, self.calls)
        self.values_for = values_for

    def read_csv(self, *args, **kwargs):
        self.calls.append(('read_csv', args, kwargs))
        return FakeFrame(self)

    def to_numeric(self, *args, **kwargs):
        self.calls.append(('to_numeric', args, kwargs))
        return ('numeric',) + args

    def subscripts(self):
        return [call[1:] for call in self.calls if call[0] == 'subscript']


class Tripwire(object):
    """Any attribute read or call of it is logged in `uses` and raises Stop:
    bound as `pd`, `get_train_data` or `os`, it shows whether a body ran."""

    def __init__(self, uses):
        object.__setattr__(self, '_uses', uses)

    def __getattribute__(self, name):
        object.__getattribute__(self, '_uses').append(name)
        raise Stop(name)

    def __call__(self, *args, **kwargs):
        object.__getattribute__(self, '_uses').append('()')
        raise Stop('()')


class ShowLogsProbe(object):
    """Globals for show_logs that record its first steps: the call of
    get_train_data (which gets train_log and scale) and the test of
    os.path.exists (which gets test_log), where the call ends with Stop."""

    def __init__(self):
        self.train_call = None
        self.exists_call = None

    def get_train_data(self, *args, **kwargs):
        self.train_call = (args, kwargs)
        return ('train iters', 'train loss')

    def exists(self, *args):
        self.exists_call = args
        raise Stop('exists')

    def install(self, module_globals):
        path = Namespace(split=lambda path: ('run', 'net.train'), exists=self.exists,
                         join=lambda *parts: '/'.join(parts))
        module_globals.update(dict(get_train_data=self.get_train_data, os=Namespace(path=path),
                                   plt=Namespace(figure=lambda: 'figure')))
