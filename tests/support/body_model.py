"""The three function bodies against hostile module globals.

A world plan (plain data, drawn by a chooser from binding_model) describes
what `pd`, `os`, `plt`, `get_train_data` and `get_test_data` are: stubs
whose attributes are missing, not callable, raising, returning NULL without
an exception, returning odd objects or results that unpack badly, truth
values that raise, callables that rebind module globals half-way. Each run
builds a fresh world from the plan; the stubs log every attribute read and
every call.

The module runs in one world, a plain-Python model of the bodies in another,
and the two must agree exactly: the log, the result, or the exception's type
and text and the module's traceback entries (name and line).
"""
from __future__ import absolute_import, division, print_function

import collections
import ctypes
import operator
import sys

import log.curvedeck as curvedeck
import support
from support import (ABSENT, builtin_namespace, builtins, integer_types, module_entries, rebound,
                     text_type, xrange)

TRAIN_NAME = 'log.curvedeck.get_train_data'
TEST_NAME = 'log.curvedeck.get_test_data'
SHOW_NAME = 'log.curvedeck.show_logs'
NATIVE = {}


def native_functions():
    """The module's own three functions, taken before any test rebinds them."""
    if not NATIVE:
        for name in ('get_train_data', 'get_test_data', 'show_logs'):
            NATIVE[name] = curvedeck.__dict__[name]
    return NATIVE


native_functions()


# --- objects of the worlds ---------------------------------------------------

class HostileError(Exception):
    pass


class HostileBaseError(BaseException):
    """Not an Exception: it must pass through just the same."""


class HostileStop(StopIteration):
    pass


class Token(object):
    """An opaque value, compared between the two runs by its label."""

    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return '<Token %s>' % self.label

    def __str__(self):
        return 'token:%s' % self.label


class BadFormat(object):
    """A scale whose formatting into a title raises."""

    def __format__(self, format_spec):
        raise HostileError('format of the scale')

    def __repr__(self):
        # The same in both runs: a message may show it (3.12 and later
        # hash a slice, and a dict's KeyError shows the slice).
        return '<BadFormat>'


class BadAdd(str):
    """A log name whose concatenation with '.jpg' raises."""

    def __add__(self, other):
        raise HostileError('concatenation of the log name')


class Stub(object):
    """Attributes from a table; every read is logged, a missing one raises
    AttributeError."""

    def __init__(self, label, world, attributes):
        self._label = label
        self._world = world
        self._attributes = attributes

    def __getattr__(self, name):
        if name.startswith('__'):
            raise AttributeError(name)
        self._world.log.append(('get', self._label, name))
        try:
            return self._attributes[name]
        except KeyError:
            raise AttributeError("stub %s has no attribute '%s'" % (self._label, name))

    def __repr__(self):
        return '<Stub %s>' % self._label


class RaisingTruth(object):
    def __bool__(self):
        raise HostileError('truth test')

    __nonzero__ = __bool__


class TruthNotBool(object):
    def __bool__(self):
        return 'yes'

    __nonzero__ = __bool__


class LenRaises(object):
    def __len__(self):
        raise HostileError('len')


class LenNegative(object):
    def __len__(self):
        return -1


class ItemsIterator(object):
    """Gives `items`, then ends in the plan's way: StopIteration, a
    subclass of it, another exception, or never (endless)."""

    def __init__(self, items, ending):
        self.items = list(items)
        self.ending = ending

    def __iter__(self):
        return self

    def __next__(self):
        if self.items:
            return self.items.pop(0)
        if self.ending == 'stop':
            raise StopIteration
        if self.ending == 'stop_subclass':
            raise HostileStop('ended')
        if self.ending == 'endless':
            return Token('more')
        raise HostileError('iteration')

    next = __next__


class IterableOf(object):
    def __init__(self, iterator):
        self.iterator = iterator

    def __iter__(self):
        return self.iterator


class IterRaises(object):
    def __iter__(self):
        raise HostileError('__iter__')


class IterNotIterator(object):
    def __iter__(self):
        return 5


class TupleSubclass(tuple):
    pass


class ListLyingIter(list):
    """A list subclass: unpacked by iteration, not by its length."""

    def __iter__(self):
        return iter([Token('lying%d' % i) for i in range(len(self) + 1)])


class RecordingRows(object):
    """A column's values: logs the slice it is subscripted with."""

    def __init__(self, label, world, behaviour):
        self.label = label
        self.world = world
        self.behaviour = behaviour

    def __getitem__(self, rows):
        self.world.log.append(('subscript', self.label, describe(rows)))
        if self.behaviour == 'raise':
            raise self.world.raise_new('values subscript')
        return Token('%s[rows]' % self.label)


class Frame(object):
    def __init__(self, label, world, columns):
        self.label = label
        self.world = world
        self.columns = columns

    def __getitem__(self, name):
        self.world.log.append(('column', self.label, describe(name)))
        plan = self.columns.get(name, 'keyerror')
        if plan == 'keyerror':
            raise KeyError(name)
        return self.world.build_column('%s[%s]' % (self.label, name), plan)


def describe(value):
    """A text for the log that is the same in both runs."""
    if isinstance(value, Token):
        return value.label
    if isinstance(value, Stub):
        return value._label
    if isinstance(value, (RecordingRows, Frame)):
        return value.label
    if isinstance(value, slice):
        return 'slice(%s, %s, %s)' % (describe(value.start), describe(value.stop),
                                      describe(value.step))
    if isinstance(value, (tuple, list)):
        return '%s(%s)' % (type(value).__name__, ', '.join(describe(v) for v in value))
    if isinstance(value, dict):
        return 'dict(%s)' % ', '.join('%s=%s' % (k, describe(v))
                                      for k, v in sorted(value.items()))
    if value is None or type(value) in integer_types + (float, bool, str, text_type):
        return repr(value)
    return type(value).__name__


# --- world plans ---------------------------------------------------------------
#
# Each plan makes one or two of its parts hostile (the "faults") and the rest
# ordinary, so that the later steps of show_logs are reached as often as the
# first ones.

EXCEPTIONS = ['value_error', 'hostile', 'base', 'stop', 'key_error']

SHOW_LOGS_PARTS = ['get_train_data', 'pd', 'split', 'split_items', 'figure', 'exists',
                   'get_test_data', 'add_subplot', 'set_title', 'plot', 'legend', 'join',
                   'savefig', 'show', 'os', 'plt', 'rebinding', 'arguments']
READER_PARTS = ['presence', 'read_csv', 'frame', 'columns', 'rows', 'to_numeric', 'rebinding',
                'arguments']


def draw_faults(chooser, parts):
    faults = set()
    for _ in range(chooser.choice([0, 1, 1, 1, 1, 2, 2, 3])):
        faults.add(chooser.choice(parts))
    return faults


def draw_behaviour(chooser, hostile, ordinary_value, hostile_value=None,
                   may_be_missing=True):
    """What a callable attribute does."""
    if not hostile:
        return ('return', ordinary_value(chooser))
    kinds = ['return'] * 4 + ['raise', 'raise', 'null', 'not_callable']
    if may_be_missing:
        kinds.append('missing')
    kind = chooser.choice(kinds)
    if kind == 'return':
        return ('return', (hostile_value or ordinary_value)(chooser))
    if kind == 'raise':
        return ('raise', chooser.choice(EXCEPTIONS))
    return (kind,)


def draw_unpackable(count, item_kinds=('token',), hostile=True):
    """A result that a step unpacks into `count` values: of the right size
    and an ordinary kind, or (hostile) anything."""
    def draw(chooser):
        if not hostile:
            kind = chooser.choice(['tuple', 'tuple', 'tuple', 'list', 'generator', 'iterator'])
            size = count
        else:
            kind = chooser.choice(['tuple', 'tuple', 'list', 'list', 'tuple_subclass',
                                   'list_lying', 'generator', 'iterator', 'iterator', 'str',
                                   'none', 'int', 'iter_raises', 'iter_not_iterator'])
            size = max(0, chooser.choice([count, count, 0, 1, count - 1, count + 1,
                                          count + 2]))
        if kind in ('none', 'int', 'iter_raises', 'iter_not_iterator'):
            return (kind,)
        items = tuple(chooser.choice(item_kinds) for _ in range(size))
        if kind == 'iterator':
            endings = ['stop', 'stop_subclass']
            if hostile:
                endings += ['raise', 'endless']
            return (kind, items, chooser.choice(endings))
        return (kind, items)
    return draw


def draw_truth(chooser, hostile):
    ordinary = [True, True, True, False, False, None, 0, 1, '', 'x', 'list', 'token']
    if not hostile:
        return chooser.choice(ordinary)
    return chooser.choice(['raising', 'not_bool', 'len_raises', 'len_negative'] + ordinary)


def draw_frame(chooser, faults):
    if 'frame' in faults and chooser.integer(0, 2) == 0:
        return ('not_subscriptable',)
    columns = []
    for name in ['iters', 'tm', 'lr', 'accuracy', 'loss']:
        column = ('values', 'recording')
        if 'columns' in faults and chooser.integer(0, 2) == 0:
            column = chooser.choice(['no_values', 'keyerror'])
        elif 'rows' in faults and chooser.integer(0, 2) == 0:
            column = ('values', chooser.choice(['raise', 'int', 'xrange', 'list', 'dict',
                                                'deque']))
        columns.append((name, column))
    return ('frame', tuple(columns))


def draw_pandas(chooser, faults):
    placement = 'module'
    if 'presence' in faults:
        placement = chooser.choice(['builtin', 'absent'])
    if placement == 'absent':
        return ('absent',)
    read_csv = draw_behaviour(chooser, 'read_csv' in faults, lambda c: draw_frame(c, faults))
    if read_csv[0] == 'return' and 'rebinding' in faults:
        # read_csv rebinds `pd` before it returns: the next statement's
        # lookup must see the new binding.
        read_csv = ('return_and_rebind', read_csv[1], chooser.choice(['delete', 'second']))
    to_numeric = draw_behaviour(chooser, 'to_numeric' in faults, lambda c: 'token',
                                lambda c: c.choice(['token', 'none', 'int']))
    return (placement, read_csv, to_numeric)


def draw_reader_global(chooser, faults, name, count):
    if name in faults:
        kind = chooser.choice(['stub', 'stub', 'stub', 'absent', 'not_callable'])
    else:
        kind = chooser.choice(['native', 'stub', 'stub'])
    if kind == 'stub':
        hostile = name in faults
        return ('stub', draw_behaviour(chooser, hostile, draw_unpackable(count, hostile=False),
                                       draw_unpackable(count), may_be_missing=False))
    return (kind,)


def draw_os(chooser, faults):
    if 'os' in faults:
        kind = chooser.choice(['absent', 'no_path'])
        return (kind,)
    ordinary_items = ('str',)
    hostile_items = ('str', 'str', 'unicode', 'token', 'bad_add', 'int')
    items = hostile_items if 'split_items' in faults else ordinary_items
    split = draw_behaviour(chooser, 'split' in faults, draw_unpackable(2, items, hostile=False),
                           draw_unpackable(2, items))
    exists = draw_behaviour(chooser, 'exists' in faults, lambda c: draw_truth(c, False),
                            lambda c: draw_truth(c, True))
    join = draw_behaviour(chooser, 'join' in faults, lambda c: 'token',
                          lambda c: c.choice(['token', 'none']))
    return ('os', split, exists, join)


def draw_panel(chooser, faults):
    ordinary = lambda c: c.choice(['token', 'none'])  # noqa: E731
    odd = lambda c: c.choice(['token', 'none', 'int'])  # noqa: E731
    return ('panel', draw_behaviour(chooser, 'set_title' in faults, ordinary, odd),
            draw_behaviour(chooser, 'plot' in faults, ordinary, odd),
            draw_behaviour(chooser, 'legend' in faults, ordinary, odd))


def draw_figure(chooser, faults):
    if 'figure' in faults and chooser.integer(0, 2) == 0:
        return chooser.choice([('int',), ('none',)])
    add_subplot = draw_behaviour(chooser, 'add_subplot' in faults,
                                 lambda c: draw_panel(c, faults),
                                 lambda c: c.choice([draw_panel(c, faults), ('none',)]))
    return ('figure', add_subplot)


def draw_plt(chooser, faults):
    if 'plt' in faults and chooser.integer(0, 2) == 0:
        return ('absent',)
    figure = draw_behaviour(chooser, 'figure' in faults, lambda c: draw_figure(c, faults))
    if figure[0] == 'return' and 'rebinding' in faults:
        # figure() deletes a module global that a later step looks up.
        figure = ('return_and_delete', figure[1],
                  chooser.choice(['os', 'plt', 'get_test_data']))
    ordinary = lambda c: c.choice(['token', 'none'])  # noqa: E731
    return ('plt', figure, draw_behaviour(chooser, 'savefig' in faults, ordinary),
            draw_behaviour(chooser, 'show' in faults, ordinary))


def draw_argument(chooser, role, hostile):
    if role == 'scale':
        ordinary = ['token', 'token', 1, 2, 10]
        odd = [0, -1, None, 2.5, 'x', 'bad_format']
    else:
        ordinary = ['token', 'token', 'path']
        odd = [None, 7]
    return chooser.choice(ordinary + odd if hostile else ordinary)


def draw_reader_plan(chooser):
    faults = draw_faults(chooser, READER_PARTS)
    function = chooser.choice(['get_train_data', 'get_test_data'])
    hostile = 'arguments' in faults
    return ('reader', function, draw_pandas(chooser, faults),
            (draw_argument(chooser, 'log', hostile), draw_argument(chooser, 'scale', hostile)))


def draw_show_logs_plan(chooser):
    faults = draw_faults(chooser, SHOW_LOGS_PARTS)
    if 'pd' in faults:
        faults.add(chooser.choice(READER_PARTS))
    hostile = 'arguments' in faults
    return ('show_logs', draw_reader_global(chooser, faults, 'get_train_data', 2),
            draw_reader_global(chooser, faults, 'get_test_data', 3),
            draw_pandas(chooser, faults), draw_os(chooser, faults), draw_plt(chooser, faults),
            (draw_argument(chooser, 'log', hostile), draw_argument(chooser, 'log', hostile),
             draw_argument(chooser, 'scale', hostile)))


def draw_body_plan(chooser):
    if chooser.integer(0, 2) == 0:
        return draw_reader_plan(chooser)
    return draw_show_logs_plan(chooser)


# --- building a world ---------------------------------------------------------------

def null_result():
    """A built-in that returns NULL without setting an exception."""
    return support.null_result_helper().null_without_error


class World(object):
    def __init__(self):
        self.log = []
        self.raised = []
        self.counter = 0

    def new_label(self, prefix):
        self.counter += 1
        return '%s#%d' % (prefix, self.counter)

    def raise_new(self, where, kind='hostile'):
        error = {
            'value_error': lambda: ValueError('hostile ' + where),
            'hostile': lambda: HostileError(where),
            'base': lambda: HostileBaseError(where),
            'stop': lambda: StopIteration(where),
            'key_error': lambda: KeyError(where),
        }[kind]()
        self.raised.append(error)
        return error

    # Values returned by callables.
    def build_value(self, plan, label):
        if plan in ('token', ('token',)):
            return Token(label)
        if plan in ('none', ('none',)):
            return None
        if plan in ('int', ('int',)):
            return 3
        if plan == 'str':
            return 'name'
        if plan == 'unicode':
            return u'uname'
        if plan == 'bad_add':
            return BadAdd('bad')
        kind = plan[0]
        if kind == 'tuple':
            return tuple(self.build_value(p, '%s.%d' % (label, i)) for i, p in enumerate(plan[1]))
        if kind == 'list':
            return [self.build_value(p, '%s.%d' % (label, i)) for i, p in enumerate(plan[1])]
        if kind == 'tuple_subclass':
            return TupleSubclass(self.build_value(p, '%s.%d' % (label, i))
                                 for i, p in enumerate(plan[1]))
        if kind == 'list_lying':
            return ListLyingIter(self.build_value(p, '%s.%d' % (label, i))
                                 for i, p in enumerate(plan[1]))
        if kind == 'generator':
            items = [self.build_value(p, '%s.%d' % (label, i)) for i, p in enumerate(plan[1])]
            return (item for item in items)
        if kind == 'iterator':
            items = [self.build_value(p, '%s.%d' % (label, i)) for i, p in enumerate(plan[1])]
            return IterableOf(ItemsIterator(items, plan[2]))
        if kind == 'str':
            return 'ab'[:len(plan[1])] + 'c' * max(0, len(plan[1]) - 2)
        if kind == 'iter_raises':
            return IterRaises()
        if kind == 'iter_not_iterator':
            return IterNotIterator()
        if kind == 'frame':
            return Frame(label, self, dict(plan[1]))
        if kind == 'not_subscriptable':
            return 5
        if kind == 'panel':
            return Stub(label, self, {
                'set_title': self.build_callable(label + '.set_title', plan[1]),
                'plot': self.build_callable(label + '.plot', plan[2]),
                'legend': self.build_callable(label + '.legend', plan[3]),
            })
        if kind == 'figure':
            return Stub(label, self, {
                'add_subplot': self.build_callable(label + '.add_subplot', plan[1]),
            })
        raise ValueError('no value for plan %r' % (plan,))

    def build_truth(self, plan):
        if plan in (True, False, None, 0, 1, '', 'x'):
            return plan
        return {
            'list': lambda: [1],
            'raising': RaisingTruth,
            'not_bool': TruthNotBool,
            'len_raises': LenRaises,
            'len_negative': LenNegative,
            'token': lambda: Token('truth'),
        }[plan]()

    def build_column(self, label, plan):
        if plan == 'no_values':
            return Stub(label, self, {})
        kind = plan[1]
        rows = {
            'recording': lambda: RecordingRows(label + '.values', self, 'return'),
            'raise': lambda: RecordingRows(label + '.values', self, 'raise'),
            'int': lambda: 4,
            'xrange': lambda: xrange(4),
            'list': lambda: [Token('%s.%d' % (label, i)) for i in range(4)],
            'dict': lambda: {},
            # A sequence without the mapping protocol: the slice is no position.
            'deque': lambda: collections.deque(range(4)),
        }[kind]()
        return Stub(label, self, {'values': rows})

    def build_callable(self, label, behaviour, value_builder=None, after=None):
        """A callable attribute (or ABSENT when missing) that logs its call."""
        kind = behaviour[0]
        if kind == 'missing':
            return ABSENT
        if kind == 'not_callable':
            return Token(label + ' (not callable)')
        if kind == 'null':
            return null_result()
        world = self

        def stub(*args, **kwargs):
            world.log.append(('call', label, describe(args), describe(kwargs)))
            if after is not None:
                after()
            if kind == 'raise':
                raise world.raise_new(label, behaviour[1])
            result_label = world.new_label(label)
            if value_builder is not None:
                return value_builder(behaviour[1], result_label)
            return world.build_value(behaviour[1], result_label)
        return stub

    def build_stub(self, label, table):
        return Stub(label, self, dict((k, v) for k, v in table.items() if v is not ABSENT))

    def build_pandas(self, plan, label='pd'):
        if plan[0] == 'absent':
            return ABSENT
        placement, read_csv, to_numeric = plan
        after = None
        if read_csv[0] == 'return_and_rebind':
            mode = read_csv[2]
            read_csv = ('return', read_csv[1])

            def after():
                if mode == 'delete':
                    curvedeck.__dict__.pop('pd', None)
                    builtin_namespace().pop('pd', None)
                else:
                    second = self.build_pandas(('module', ('missing',), to_numeric),
                                               label='pd2')
                    curvedeck.__dict__['pd'] = second
        return self.build_stub(label, {
            'read_csv': self.build_callable(label + '.read_csv', read_csv, after=after),
            'to_numeric': self.build_callable(label + '.to_numeric', to_numeric),
        })

    def build_reader_global(self, plan, name):
        if plan[0] == 'native':
            return native_functions()[name]
        if plan[0] == 'absent':
            return ABSENT
        if plan[0] == 'not_callable':
            return Token(name + ' (not callable)')
        return self.build_callable(name, plan[1])

    def build_os(self, plan):
        if plan[0] == 'absent':
            return ABSENT
        if plan[0] == 'no_path':
            return self.build_stub('os', {})
        _, split, exists, join = plan
        truth = lambda p, label: self.build_truth(p)  # noqa: E731
        path = self.build_stub('os.path', {
            'split': self.build_callable('os.path.split', split),
            'exists': self.build_callable('os.path.exists', exists, value_builder=truth),
            'join': self.build_callable('os.path.join', join),
        })
        return self.build_stub('os', {'path': path})

    def build_plt(self, plan):
        if plan[0] == 'absent':
            return ABSENT
        _, figure, savefig, show = plan
        after = None
        if figure[0] == 'return_and_delete':
            name = figure[2]
            figure = ('return', figure[1])

            def after():
                curvedeck.__dict__.pop(name, None)
        return self.build_stub('plt', {
            'figure': self.build_callable('plt.figure', figure, after=after),
            'savefig': self.build_callable('plt.savefig', savefig),
            'show': self.build_callable('plt.show', show),
        })

    def build_argument(self, plan, label):
        if plan == 'token':
            return Token(label)
        if plan == 'bad_format':
            return BadFormat()
        if plan == 'path':
            return 'run/%s' % label
        return plan


def build_world(plan):
    """(world, module globals to bind, builtins to bind, arguments)."""
    world = World()
    module = {}
    builtin = {}

    def place_pandas(pandas_plan):
        pd = world.build_pandas(pandas_plan)
        if pandas_plan[0] == 'builtin':
            module['pd'] = ABSENT
            builtin['pd'] = pd
        else:
            module['pd'] = pd
            builtin['pd'] = ABSENT

    if plan[0] == 'reader':
        _, function, pandas_plan, arguments = plan
        place_pandas(pandas_plan)
        args = (world.build_argument(arguments[0], 'log_file'),
                world.build_argument(arguments[1], 'scale'))
        return world, module, builtin, args
    _, train, test, pandas_plan, os_plan, plt_plan, arguments = plan
    place_pandas(pandas_plan)
    module['get_train_data'] = world.build_reader_global(train, 'get_train_data')
    module['get_test_data'] = world.build_reader_global(test, 'get_test_data')
    module['os'] = world.build_os(os_plan)
    module['plt'] = world.build_plt(plt_plan)
    for name in ('get_train_data', 'get_test_data', 'os', 'plt'):
        builtin[name] = ABSENT
    args = (world.build_argument(arguments[0], 'train_log'),
            world.build_argument(arguments[1], 'test_log'),
            world.build_argument(arguments[2], 'scale'))
    return world, module, builtin, args


# --- the model of the bodies ---------------------------------------------------------

class ModelFailure(Exception):
    def __init__(self, error, entries):
        Exception.__init__(self)
        self.error = error
        self.entries = entries


def lookup_global(name):
    found = curvedeck.__dict__.get(name, ABSENT)
    if found is not ABSENT:
        return found
    try:
        return getattr(builtins, name)
    except AttributeError:
        raise NameError("name '%.200s' is not defined" % name)


# The module's own text of a callee's NULL result without an exception, the
# generic call's of 2.7, on every version.
NULL_RESULT_MESSAGE = 'NULL result without error in PyObject_Call'


def call(function, args, kwargs=None):
    """The interpreter's generic call, with its null-result check."""
    try:
        return function(*args, **(kwargs or {}))
    except SystemError:
        # Python's own call syntax words the check its own way (2.7 too);
        # the module keeps the text of 2.7's generic call.
        if function is null_result():
            raise SystemError(NULL_RESULT_MESSAGE)
        raise


def _slot(type_, table_index, entry_index):
    table = ctypes.c_void_p.from_address(id(type_) + table_index * 8).value
    return bool(table) and bool(ctypes.c_void_p.from_address(table + entry_index * 8).value)


def has_mapping_subscript(type_):
    return _slot(type_, 14, 1)  # tp_as_mapping->mp_subscript


def has_sequence_item(type_):
    return _slot(type_, 13, 3)  # tp_as_sequence->sq_item


def subscript(array, rows):
    """The readers' subscript of a column's values by a slice: by the
    mapping protocol, else as a position (which a slice never is)."""
    if has_mapping_subscript(type(array)):
        return array[rows]
    if not has_sequence_item(type(array)):
        raise TypeError("'%.200s' object is not subscriptable" % type(array).__name__)
    operator.index(rows)  # a slice is never a position: this raises
    raise AssertionError('a slice converted to an index')


def unpack(result, count):
    if type(result) in (tuple, list):
        size = len(result)
        if size > count:
            raise ValueError('too many values to unpack (expected %d)' % count)
        if size < count:
            raise ValueError('need more than %d value%s to unpack'
                             % (size, '' if size == 1 else 's'))
        return list(result)
    iterator = iter(result)
    items = []
    for received in range(count):
        try:
            items.append(next(iterator))
        except StopIteration:
            raise ValueError('need more than %d value%s to unpack'
                             % (received, '' if received == 1 else 's'))
    try:
        next(iterator)
    except StopIteration:
        return items
    raise ValueError('too many values to unpack (expected %d)' % count)


READERS = {
    'get_train_data': (TRAIN_NAME, ['iters', 'tm', 'lr', 'loss'], 6,
                       [('iters', 7), ('loss', 8)], 9),
    'get_test_data': (TEST_NAME, ['iters', 'tm', 'lr', 'accuracy', 'loss'], 12,
                      [('iters', 13), ('accuracy', 14), ('loss', 15)], 16),
}


def model_reader(function, log_file, scale):
    traceback_name, columns, read_line, sampled, result_line = READERS[function]
    line = read_line
    try:
        pd = lookup_global('pd')
        read_csv = pd.read_csv
        result = call(read_csv, (log_file,), {'names': list(columns)})
        values = []
        for column, line in sampled:
            pd = lookup_global('pd')
            to_numeric = pd.to_numeric
            array = result[column].values
            rows = slice(1, None, scale)
            values.append(call(to_numeric, (subscript(array, rows),)))
        line = result_line
        return tuple(values)
    except BaseException:
        error, tb = sys.exc_info()[1:]
        raise ModelFailure(error, [(traceback_name, line)] + module_entries(tb))


def _set_title(sp, template, scale):
    set_title = sp.set_title
    call(set_title, (call(template.format, (scale,)),))


def model_show_logs(train_log, test_log, scale):
    line = 19
    try:
        train_iters, train_loss = unpack(call(lookup_global('get_train_data'),
                                              (train_log, scale)), 2)
        line = 20
        split = lookup_global('os').path.split
        log_dir, log_name = unpack(call(split, (train_log,)), 2)
        line = 22
        fig = call(lookup_global('plt').figure, ())
        line = 24
        exists = lookup_global('os').path.exists
        if call(exists, (test_log,)):
            line = 25
            test_iters, accuracy, test_loss = unpack(
                call(lookup_global('get_test_data'), (test_log, scale)), 3)
            line = 28
            sp = call(fig.add_subplot, (211,))
            line = 29
            _set_title(sp, '{} iters vs. loss', scale)
            line = 30
            call(sp.plot, (train_iters, train_loss), {'label': 'train_loss'})
            line = 31
            call(sp.plot, (test_iters, test_loss), {'label': 'test loss'})
            line = 32
            call(sp.legend, (), {'loc': 'best'})
            line = 34
            sp = call(fig.add_subplot, (212,))
            line = 35
            _set_title(sp, '{} iters vs. accuracy', scale)
            line = 36
            call(sp.plot, (test_iters, accuracy))
        else:
            line = 39
            sp = call(fig.add_subplot, (111,))
            line = 40
            _set_title(sp, '{} iters vs. loss', scale)
            line = 41
            call(sp.plot, (train_iters, train_loss), {'label': 'loss'})
            line = 42
            call(sp.legend, (), {'loc': 'best'})
        line = 44
        savefig = lookup_global('plt').savefig
        join = lookup_global('os').path.join
        image_name = operator.add(log_name, '.jpg')
        call(savefig, (call(join, (log_dir, image_name)),))
        line = 45
        call(lookup_global('plt').show, ())
        return None
    except BaseException:
        error, tb = sys.exc_info()[1:]
        raise ModelFailure(error, [(SHOW_NAME, line)] + module_entries(tb))


# --- running and comparing -----------------------------------------------------------

class Outcome(object):
    def __init__(self, world, returned=None, error=None, entries=None):
        self.world = world
        self.returned = returned
        self.error = error
        self.entries = entries

    def summary(self):
        if self.error is None:
            return 'returned %s' % describe(self.returned)
        return 'raised %s(%r) with entries %r' % (type(self.error).__name__, str(self.error),
                                                  self.entries)


def _run(plan, use_model):
    world, module, builtin, args = build_world(plan)
    function = plan[1] if plan[0] == 'reader' else 'show_logs'
    with rebound(module), rebound(builtin, builtin_namespace()):
        try:
            if use_model:
                if function == 'show_logs':
                    returned = model_show_logs(*args)
                else:
                    returned = model_reader(function, *args)
            else:
                returned = native_functions()[function](*args)
        except ModelFailure as failure:
            return Outcome(world, error=failure.error, entries=failure.entries)
        except KeyboardInterrupt:
            raise
        except BaseException:
            error, tb = sys.exc_info()[1:]
            return Outcome(world, error=error, entries=module_entries(tb))
    return Outcome(world, returned=returned)


def check_body(plan):
    """Runs the plan through the model and the module; AssertionError when
    they differ. Returns the module's outcome."""
    expected = _run(plan, use_model=True)
    actual = _run(plan, use_model=False)
    context = 'plan %r' % (plan,)
    if expected.world.log != actual.world.log:
        raise AssertionError('%s\nmodel log  %r\nmodule log %r\nmodel %s\nmodule %s'
                             % (context, expected.world.log, actual.world.log,
                                expected.summary(), actual.summary()))
    if (expected.error is None) != (actual.error is None):
        raise AssertionError('%s: model %s, module %s'
                             % (context, expected.summary(), actual.summary()))
    if expected.error is None:
        if describe(expected.returned) != describe(actual.returned):
            raise AssertionError('%s: model %s, module %s'
                                 % (context, expected.summary(), actual.summary()))
        return actual
    same = (type(expected.error) is type(actual.error)
            and str(expected.error) == str(actual.error)
            and expected.entries == actual.entries)
    if not same:
        raise AssertionError('%s: model %s, module %s'
                             % (context, expected.summary(), actual.summary()))
    # An exception raised by a stub reaches the caller as the very object.
    if type(actual.error) in (HostileError, HostileBaseError) and actual.world.raised:
        if actual.error is not actual.world.raised[-1]:
            raise AssertionError('%s: the stub\'s exception was replaced' % context)
    return actual
