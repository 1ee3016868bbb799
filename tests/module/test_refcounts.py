"""Reference discipline: every success and every kind of failure of the three
functions, repeated a few thousand times, must leave the reference counts of
its arguments and of the module's own objects, the number of objects the
collector tracks and the resident memory as they were.

The fast loops run against stand-ins for pandas, pyplot and os.path bound in
the module's dictionary (restored afterwards); each stand-in returns objects
made once, so a result the module forgets to release shows in a reference
count. A few slower loops use pandas and matplotlib themselves.
"""
from __future__ import absolute_import, division, print_function

import collections
import ctypes
import functools
import gc
import os
import sys

import matplotlib.pyplot as plt
import pytest

import log.curvedeck as curvedeck
import support
from support.hostile_keys import hostile_key
from support.leak_check import (countable, describe, growth, leak_report, under_address_sanitizer,
                        unique)
from support import (PY3, MissingFileError, Namespace, RecursionLimitError, at_show, at_test,
                     at_train, intern, other_string, rebound)

ROUNDS = 2000
WARMUP = 20

# Names the module interned at import that its dictionary and code objects do
# not show; intern() hands back the module's own objects.
ATTRIBUTE_NAMES = (
    'pd', 'plt', 'os', 'read_csv', 'to_numeric', 'values', 'names', 'tm', 'lr', 'path',
    'split', 'exists', 'join', 'figure', 'add_subplot', 'set_title', 'format', 'plot',
    'label', 'legend', 'loc', 'best', 'savefig', 'show', 'train_loss', 'loss', 'iters',
    'accuracy', '__import__', 'pandas', 'matplotlib.pyplot', '__test__', 'log.curvedeck')

# The function objects, as the import made them: cases rebind or remove the
# names in the module.
get_train_data = curvedeck.get_train_data
get_test_data = curvedeck.get_test_data
show_logs = curvedeck.show_logs

# Code objects of traceback entries met so far; the module keeps them for the
# life of the process, so they are watched in every later loop too.
ENTRY_CODES = {}


# What every call shares ------------------------------------------------------

def module_objects():
    """The objects of the module that every call shares: its dictionary, the
    names in it, its functions and their code objects with their names, the
    default of `scale`, the other names it interned, the constants that the
    stand-ins have been handed, and the entry code objects met so far."""
    namespace = curvedeck.__dict__
    objects = [namespace]
    objects.extend(namespace)
    for function in (get_train_data, get_test_data, show_logs):
        code = function.__code__
        objects.extend([function, code, code.co_name, code.co_filename])
        objects.extend(code.co_varnames)
    defaults = show_logs.__defaults__
    objects.extend([defaults, defaults[0]])
    objects.extend(intern(name) for name in ATTRIBUTE_NAMES)
    objects.extend(module_constants())
    objects.extend(ENTRY_CODES.values())
    objects.extend([None, True, False])
    return objects


def reachable(*roots):
    """The roots and everything inside them: attributes of stand-ins, items of
    tuples and lists, keys and values of dictionaries."""
    found, todo = {}, list(roots)
    while todo:
        obj = todo.pop()
        if id(obj) in found:
            continue
        found[id(obj)] = obj
        if isinstance(obj, Namespace):
            todo.extend(vars(obj).values())
        elif isinstance(obj, (list, tuple)):
            todo.extend(obj)
        elif isinstance(obj, dict):
            todo.extend(obj.keys())
            todo.extend(obj.values())
    return list(found.values())


def first_outcome(call):
    """Runs call() once; returns (exception or None, entries of the module),
    and keeps the entries' code objects for watching."""
    try:
        call()
    except Exception as error:  # noqa: the cases check what was raised
        entries, codes = support.entries_and_codes(sys.exc_info()[2])
        for code in codes:
            ENTRY_CODES[id(code)] = code
        return error, entries
    return None, []


def assert_no_leaks(call, watched, rounds=ROUNDS, warmup=WARMUP):
    report = leak_report(call, list(watched) + module_objects(), rounds, warmup)
    assert report == []


# The stand-ins --------------------------------------------------------------

def fresh(text):
    """A str object of its own, shared with no other code."""
    return ''.join(list(text))


IMAGE_NAME = fresh('net.train.jpg')


class LogName(str):
    """A file name whose concatenation gives an object made once, so a
    forgotten image name shows in its reference count."""

    def __add__(self, other):
        return IMAGE_NAME


class Stubs(object):
    """Stand-ins for pandas, pyplot and os, and the arguments of the calls."""

    def __init__(self):
        self.train_log = fresh('run/net.train')
        self.test_log = fresh('run/net.test')
        self.absent_log = fresh('run/absent.test')
        self.scale = int('1001')
        # Each column has values of its own (iters 0.25, 1.25, ...; tm 0.5, ...).
        self.columns = dict(
            (name, Namespace(values=[float(row) + offset for row in range(6)]))
            for offset, name in zip((0.25, 0.5, 0.75, 0.125, 0.625),
                                    ('iters', 'tm', 'lr', 'accuracy', 'loss')))
        frame = self.frame = dict(self.columns)
        self.pd = Namespace(read_csv=lambda log_file, names: frame, to_numeric=tuple)
        dropped = self.dropped = Namespace()
        self.panels = dict(
            (code, Namespace(set_title=lambda title: dropped,
                             plot=lambda x, y, label=None: dropped,
                             legend=lambda loc: dropped))
            for code in (211, 212, 111))
        figure = self.figure = Namespace(add_subplot=self.panels.__getitem__)
        self.plt = Namespace(figure=lambda: figure, savefig=lambda path: dropped,
                             show=lambda: dropped)
        parts = self.log_parts = (fresh('run'), LogName('net.train'))
        image_path = self.image_path = fresh('run/net.train.jpg')
        self.os = Namespace(path=Namespace(
            split=lambda path: parts, exists={self.test_log: True}.get,
            join=lambda directory, name: image_path))

    def install(self, module_globals):
        namespace = curvedeck.__dict__
        # The readers too, as they are: the cases rebind or remove them, and
        # every global is put back afterwards.
        module_globals.update(dict(pd=self.pd, plt=self.plt, os=self.os,
                                   get_train_data=namespace['get_train_data'],
                                   get_test_data=namespace['get_test_data']))

    def watched(self):
        return reachable(*vars(self).values()) + [IMAGE_NAME, LogName]

    # The standard calls.
    def train(self):
        return get_train_data(self.train_log, self.scale)

    def test(self):
        return get_test_data(self.test_log, self.scale)

    def two_panels(self):
        return show_logs(self.train_log, self.test_log, self.scale)

    def one_panel(self):
        return show_logs(self.train_log, self.absent_log, self.scale)


@pytest.fixture
def stubs(module_globals):
    stand_ins = Stubs()
    stand_ins.install(module_globals)
    return stand_ins


def _capture_constants():
    """Runs both layouts once with stand-ins that record the constants the
    module hands them: the slice start, the subplot codes, the labels, the
    legend's placement, the image suffix and the title templates."""
    seen = []

    class Values(list):
        def __getitem__(self, rows):
            seen.append(rows.start)
            return list.__getitem__(self, rows)

    def templates_being_formatted():
        return [obj.__self__ for obj in gc.get_objects()
                if (type(obj) is type(''.format) and obj.__name__ == 'format'
                    and isinstance(obj.__self__, str) and '{}' in obj.__self__)]

    # Bound `format` methods that earlier tests left alive, held by a
    # traceback or a cycle not yet collected, are not the module's.
    left_alive = set(id(template) for template in templates_being_formatted())

    class Scale(int):
        def __format__(self, format_spec):
            # The template is only reachable as the owner of the bound
            # `format` method that is calling this.
            seen.extend(template for template in templates_being_formatted()
                        if id(template) not in left_alive)
            return int.__format__(self, format_spec)

    class SuffixLogName(str):
        def __add__(self, suffix):
            seen.append(suffix)
            return str.__add__(self, suffix)

    stand_ins = Stubs()
    stand_ins.log_parts = ('run', SuffixLogName('net.train'))
    stand_ins.os.path.split = lambda path: stand_ins.log_parts
    for column in stand_ins.columns.values():
        column.values = Values(column.values)
    record = lambda *args, **kwargs: seen.extend(args + tuple(kwargs.values()))
    for panel in stand_ins.panels.values():
        panel.plot = panel.legend = record
    stand_ins.figure.add_subplot = lambda code: (seen.append(code),
                                                 stand_ins.panels[code])[1]
    with rebound(dict(pd=stand_ins.pd, plt=stand_ins.plt, os=stand_ins.os)):
        stand_ins.scale = Scale(2)
        stand_ins.two_panels()
        stand_ins.one_panel()
    constants = [obj for obj in unique(seen) if not isinstance(obj, (list, tuple, Namespace))
                 and not isinstance(obj, float)]
    return constants


_constants = []


def module_constants():
    if not _constants:
        _constants.extend(_capture_constants())
    return _constants


def test_the_constants_are_the_module_s_own():
    constants = module_constants()
    assert sorted(repr(obj) for obj in constants) == sorted(repr(obj) for obj in [
        1, 211, 212, 111, 'train_loss', 'test loss', 'loss', 'best', '.jpg',
        '{} iters vs. loss', '{} iters vs. accuracy'])
    # The same objects on a second run: made once, at import.
    assert [id(obj) for obj in _capture_constants()] == [id(obj) for obj in constants]


# Helpers for the cases ------------------------------------------------------

def raising(error_type):
    def callee(*args, **kwargs):
        raise error_type('raised by a stand-in')
    return callee


def null_result():
    """A built-in that returns NULL without setting an exception."""
    return support.null_result_helper().null_without_error


def expecting(error_type, call):
    """call(), which must raise error_type; the exception is dropped at once."""
    if error_type is None:
        return call

    def failing_call():
        try:
            call()
        except error_type:
            return
        raise AssertionError('no %s' % error_type.__name__)
    return failing_call


def frame_depth():
    depth, frame = 0, sys._getframe(1)
    while frame is not None:
        depth += 1
        frame = frame.f_back
    return depth


def with_recursion_limit(call, offset):
    """call() with the recursion limit `offset` above the caller's depth, and
    the limit as it was afterwards."""
    def limited_call():
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(frame_depth() + offset)
        try:
            call()
        finally:
            sys.setrecursionlimit(limit)
    return limited_call


def at_recursion_guard(call, entries):
    """call() with the recursion limit (on 3: under the nesting) at which it
    fails with the recursion limit error and exactly these entries, found by
    trying."""
    if PY3:
        for depth, extra in support.nestings():
            nested = functools.partial(support.nested_calls, depth, call, extra)
            error, found = first_outcome(nested)
            if isinstance(error, RuntimeError) and found == entries:
                return nested
        raise AssertionError('no nesting gives %r' % (entries,))
    for offset in range(1, 40):
        limited = with_recursion_limit(call, offset)
        error, found = first_outcome(limited)
        if isinstance(error, RuntimeError) and found == entries:
            return limited
    raise AssertionError('no recursion limit gives %r' % (entries,))


def lowering_recursion_limit(result):
    """A stand-in callee that returns `result` with the recursion limit set so
    low that the next call the module makes exceeds it. The case runs under
    with_recursion_limit, which puts the limit back."""
    def callee(*args, **kwargs):
        sys.setrecursionlimit(1)
        return result
    return callee


def deleting(name, result):
    """A stand-in callee that removes the module global `name`."""
    def callee(*args, **kwargs):
        curvedeck.__dict__.pop(name, None)
        return result
    return callee


def restoring(call, stand_ins):
    """call() after pd, plt and os are bound to the stand-ins again."""
    namespace = curvedeck.__dict__

    def restored_call():
        namespace.update(pd=stand_ins.pd, plt=stand_ins.plt, os=stand_ins.os)
        call()
    return restored_call


class FailingTruth(object):
    def __bool__(self):
        raise ZeroDivisionError('truth test')

    __nonzero__ = __bool__


class StopEarly(StopIteration):
    pass


class ItemsThen(object):
    """An iterator over `items` that then raises `error` (StopIteration when
    None). Not a generator: on 3 a generator that raises StopIteration, or a
    subclass of it, raises RuntimeError instead."""

    def __init__(self, items, error):
        self.items = list(items)
        self.error = error or StopIteration

    def __iter__(self):
        return self

    def __next__(self):
        if self.items:
            return self.items.pop(0)
        raise self.error('from an iterator')

    next = __next__


def generator(items, error=None):
    """A maker of fresh iterators over `items` that end with `error`."""
    return lambda: ItemsThen(items, error)


def reader_returning(make_result):
    return lambda log, scale: make_result()


# Successes ------------------------------------------------------------------

class TupleOfTwo(tuple):
    pass


SUCCESSES = [
    # id, how the stand-ins change, the call, its result
    ('train positional', None, lambda s: s.train(), lambda s: (
        (s.columns['iters'].values[1],), (s.columns['loss'].values[1],))),
    ('test positional', None, lambda s: s.test(), lambda s: (
        (s.columns['iters'].values[1],), (s.columns['accuracy'].values[1],),
        (s.columns['loss'].values[1],))),
    ('train by keyword', None,
     lambda s: get_train_data(scale=s.scale, log_file=s.train_log), None),
    ('test by unicode keyword', None,
     lambda s: get_test_data(**{u'log_file': s.test_log, u'scale': s.scale}), None),
    ('train with an empty keyword dictionary', None,
     lambda s: get_train_data(s.train_log, s.scale, **{}), None),
    ('train every row', None, lambda s: get_train_data(s.train_log, None),
     lambda s: (tuple(s.columns['iters'].values[1:]), tuple(s.columns['loss'].values[1:]))),
    ('two panels', None, lambda s: s.two_panels(), lambda s: None),
    ('one panel', None, lambda s: s.one_panel(), lambda s: None),
    ('two panels, default scale', None,
     lambda s: show_logs(s.train_log, s.test_log), lambda s: None),
    ('two panels by keyword', None,
     lambda s: show_logs(test_log=s.test_log, scale=s.scale, train_log=s.train_log),
     lambda s: None),
    ('one panel, scale by keyword', None,
     lambda s: show_logs(s.train_log, s.absent_log, scale=s.scale), lambda s: None),
    ('readers give lists', lambda s: curvedeck.__dict__.update(
        get_train_data=reader_returning(lambda: [s.dropped, s.dropped]),
        get_test_data=reader_returning(lambda: [s.dropped] * 3)),
     lambda s: s.two_panels(), lambda s: None),
    ('readers give iterators', lambda s: curvedeck.__dict__.update(
        get_train_data=reader_returning(generator([s.dropped, s.dropped])),
        get_test_data=reader_returning(lambda: TupleOfTwo([s.dropped] * 3))),
     lambda s: s.two_panels(), lambda s: None),
    ('truth by the ordinary test', lambda s: setattr(
        s.os.path, 'exists', lambda path: s.columns['iters'].values),
     lambda s: s.two_panels(), lambda s: None),
]


@pytest.mark.parametrize('prepare, call, result', [case[1:] for case in SUCCESSES],
                         ids=[case[0] for case in SUCCESSES])
def test_successes_leak_nothing(stubs, prepare, call, result):
    if prepare is not None:
        prepare(stubs)
    if result is not None:
        assert call(stubs) == result(stubs)
    assert_no_leaks(lambda: call(stubs), stubs.watched())


# Binding errors -------------------------------------------------------------

def raising_key(text):
    """A keyword whose comparison raises; the dictionary lookup of the
    binding swallows that and finds nothing."""
    return hostile_key(str, text, eq_mode='raise')


def emptying_keywords(function, args):
    """function(*args, log_file=..., scale=..., zzz=...) whose log_file key
    empties the dictionary when the binding compares it, and then says it
    is equal."""
    def call(s):
        key = hostile_key(str, 'log_file', eq_mode='clear_equal')
        key.dictionary = {key: s.train_log, 'scale': s.scale, 'zzz': s.scale}
        return support.call_with_dict(function, [getattr(s, name) for name in args],
                                      key.dictionary)
    return call



def positional(function, *args):
    return lambda s: function(*[getattr(s, name) for name in args])


def keywords(function, args, kwargs):
    """function(*args, **kwargs) with stand-in attribute names resolved."""
    def call(s):
        resolve = lambda value: getattr(s, value) if value in vars(s) else value
        return function(*[resolve(name) for name in args],
                        **dict((key, resolve(value)) for key, value in kwargs.items()))
    return call


BINDING_ERRORS = [
    # id, the call, entries
    ('train, no arguments', positional(get_train_data), at_train(5)),
    ('train, one positional', positional(get_train_data, 'train_log'), at_train(5)),
    ('train, three positional', positional(get_train_data, 'train_log', 'scale', 'scale'),
     at_train(5)),
    ('train, three positional and a keyword',
     keywords(get_train_data, ['train_log', 'scale', 'scale'], {'scale': 'scale'}), at_train(5)),
    ('train, log_file missing', keywords(get_train_data, [], {'scale': 'scale'}), at_train(5)),
    ('train, scale missing', keywords(get_train_data, [], {'log_file': 'train_log'}), at_train(5)),
    ('train, unexpected keyword',
     keywords(get_train_data, ['train_log'], {'scale': 'scale', 'foo': 'scale'}), at_train(5)),
    ('train, duplicate keyword',
     keywords(get_train_data, ['train_log', 'scale'], {'scale': 'scale'}), at_train(5)),
    ('train, duplicate unicode keyword',
     keywords(get_train_data, ['train_log', 'scale'], {u'log_file': 'scale'}), at_train(5)),
    ('train, unexpected unicode keyword that does not encode',
     keywords(get_train_data, ['train_log', 'scale'], {u'\xe9t\xe9': 'scale'}), at_train(5)),
    ('train, keyword that is no string',
     keywords(get_train_data, [], {'log_file': 'train_log', 'scale': 'scale', 3: 4}), at_train(5)),
    ('train, keyword of the other string type',
     keywords(get_train_data, ['train_log', 'scale'], {other_string('scale'): 'scale'}),
     at_train(5)),
    ('train, keyword whose comparison raises',
     keywords(get_train_data, [], {raising_key('log_file'): 'train_log', 'scale': 'scale'}),
     at_train(5)),
    ('train, keyword that empties the dictionary', emptying_keywords(get_train_data, []),
     at_train(5)),
    ('train, str subclass keyword that repeats a positional',
     emptying_keywords(get_train_data, ['train_log']), at_train(5)),
    ('test, one positional', positional(get_test_data, 'test_log'), at_test(11)),
    ('test, unexpected keyword',
     keywords(get_test_data, ['test_log', 'scale'], {'bar': 'scale'}), at_test(11)),
    ('show, no arguments', positional(show_logs), at_show(18)),
    ('show, one positional', positional(show_logs, 'train_log'), at_show(18)),
    ('show, four positional',
     positional(show_logs, 'train_log', 'test_log', 'scale', 'scale'), at_show(18)),
    ('show, duplicate scale',
     keywords(show_logs, ['train_log', 'test_log', 'scale'], {'scale': 'scale'}), at_show(18)),
    ('show, duplicate train_log',
     keywords(show_logs, ['train_log'], {'train_log': 'train_log', 'test_log': 'test_log'}),
     at_show(18)),
    ('show, test_log missing', keywords(show_logs, [], {'train_log': 'train_log'}), at_show(18)),
    ('show, unexpected keyword after scale',
     keywords(show_logs, ['train_log', 'test_log'], {'scale': 'scale', 'dpi': 'scale'}),
     at_show(18)),
]


@pytest.mark.parametrize('call, entry', [case[1:] for case in BINDING_ERRORS],
                         ids=[case[0] for case in BINDING_ERRORS])
def test_binding_errors_leak_nothing(stubs, call, entry):
    error, entries = first_outcome(lambda: call(stubs))
    assert isinstance(error, TypeError)
    assert entries == [entry]
    assert_no_leaks(expecting(TypeError, lambda: call(stubs)), stubs.watched())


def under_utf16(call):
    """call() with UTF-16 as the default encoding, in which the five bytes of
    'scale' do not decode, so comparing a unicode keyword with that parameter
    name raises. The encoding is put back before anything else runs: pytest
    itself cannot work under it."""
    def call_under_utf16():
        with support.default_encoding('utf-16'):
            call()
    return call_under_utf16


@pytest.mark.skipif(PY3, reason='Python 3 has no default encoding to replace')
@pytest.mark.parametrize('call, entry', [
    (lambda s: get_train_data(s.train_log, s.scale, **{u'foo': 1}), at_train(5)),
    (lambda s: get_test_data(s.test_log, s.scale, **{u'foo': 1}), at_test(11)),
    (lambda s: show_logs(s.train_log, s.test_log, **{u'foo': 1}), at_show(18)),
], ids=['train', 'test', 'show'])
def test_binding_ended_by_the_unicode_comparison_leaks_nothing(stubs, call, entry):
    run = under_utf16(lambda: call(stubs))
    error, entries = first_outcome(run)
    assert isinstance(error, UnicodeDecodeError)
    assert entries == [entry]
    assert_no_leaks(expecting(UnicodeDecodeError, run), stubs.watched())


# Failures of the bodies -----------------------------------------------------

def set_panel(code, **methods):
    return lambda s: s.panels[code].__dict__.update(methods)


def set_path(**functions):
    return lambda s: s.os.path.__dict__.update(functions)


def rebind(**values):
    return lambda s: curvedeck.__dict__.update(values)


def remove(name):
    return lambda s: curvedeck.__dict__.pop(name)


def column_values(name, values):
    return lambda s: setattr(s.columns[name], 'values', values)


class UnformattableScale(int):
    """A scale that slices like an int but cannot be put into a title."""

    def __format__(self, format_spec):
        raise ZeroDivisionError('format')


# How a case must be run: at the recursion limit that gives its entries
# (GUARD), with the limit that a stand-in lowers put back afterwards
# (LOWERED), or with pd, plt and os bound again before each call because a
# stand-in removes one of them (REBOUND).
GUARD = 'guard'
LOWERED = 'lowered'
REBOUND = 'rebound'

BODY_FAILURES = [
    # id, how the stand-ins change, the call, error, entries, special handling
    # get_train_data and get_test_data
    ('pd missing', remove('pd'), 'train', NameError, [at_train(6)], None),
    ('pd missing, test', remove('pd'), 'test', NameError, [at_test(12)], None),
    ('pd removed by read_csv', lambda s: setattr(s.pd, 'read_csv', deleting('pd', s.frame)),
     'train', NameError, [at_train(7)], REBOUND),
    ('no read_csv', lambda s: delattr(s.pd, 'read_csv'), 'train', AttributeError,
     [at_train(6)], None),
    ('no to_numeric', lambda s: delattr(s.pd, 'to_numeric'), 'test', AttributeError,
     [at_test(13)], None),
    ('read_csv raises', lambda s: setattr(s.pd, 'read_csv', raising(EnvironmentError)), 'train',
     EnvironmentError, [at_train(6)], None),
    ('read_csv takes no keywords', lambda s: setattr(s.pd, 'read_csv', len), 'test',
     TypeError, [at_test(12)], None),
    ('read_csv returns NULL', lambda s: setattr(s.pd, 'read_csv', null_result()), 'train',
     TypeError, [at_train(6)], None),
    ('column loss missing', lambda s: s.frame.pop('loss'), 'train', KeyError, [at_train(8)],
     None),
    ('column accuracy missing', lambda s: s.frame.pop('accuracy'), 'test', KeyError,
     [at_test(14)], None),
    ('column without values', lambda s: s.frame.update(iters=Namespace()), 'train',
     AttributeError, [at_train(7)], None),
    ('values not subscriptable', column_values('loss', Namespace()), 'test', TypeError,
     [at_test(15)], None),
    ('values by position only', column_values('iters', collections.deque(range(6))), 'train',
     TypeError,
     [at_train(7)], None),
    ('scale 0', None, lambda s: get_train_data(s.train_log, 0), ValueError,
     [at_train(7)], None),
    ('to_numeric raises', lambda s: setattr(s.pd, 'to_numeric', raising(ValueError)),
     'test', ValueError, [at_test(13)], None),
    ('to_numeric returns NULL', lambda s: setattr(s.pd, 'to_numeric', null_result()),
     'train', SystemError, [at_train(7)], None),
    ('recursion limit at read_csv', None, 'train', RecursionLimitError, [at_train(6)], GUARD),
    ('recursion limit at to_numeric',
     lambda s: setattr(s.pd, 'read_csv', lowering_recursion_limit(s.frame)), 'train',
     RecursionLimitError, [at_train(7)], LOWERED),
    # show_logs: its readers
    ('get_train_data missing', remove('get_train_data'), 'two_panels', NameError,
     [at_show(19)], None),
    ('training log unreadable', lambda s: setattr(s.pd, 'read_csv', raising(EnvironmentError)),
     'two_panels', EnvironmentError, [at_show(19), at_train(6)], None),
    ('recursion limit at get_train_data', None, 'one_panel', RecursionLimitError,
     [at_show(19)],
     GUARD),
    ('recursion limit inside get_train_data', None, 'one_panel', RecursionLimitError,
     [at_show(19), at_train(6)], GUARD),
    ('get_train_data returns NULL', rebind(get_train_data=null_result()), 'one_panel',
     SystemError, [at_show(19)], None),
    ('three values for two', rebind(get_train_data=reader_returning(lambda: (1, 2, 3))),
     'one_panel', ValueError, [at_show(19)], None),
    ('one value for two', rebind(get_train_data=reader_returning(lambda: (1,))),
     'one_panel', ValueError, [at_show(19)], None),
    ('no value for two', rebind(get_train_data=reader_returning(lambda: [])),
     'one_panel', ValueError, [at_show(19)], None),
    ('a list of three for two', rebind(get_train_data=reader_returning(lambda: [1, 2, 3])),
     'one_panel', ValueError, [at_show(19)], None),
    ('None for two', rebind(get_train_data=reader_returning(lambda: None)), 'one_panel',
     TypeError, [at_show(19)], None),
    ('an iterator of one for two', rebind(get_train_data=reader_returning(generator([1]))),
     'one_panel', ValueError, [at_show(19)], None),
    ('an iterator of three for two',
     rebind(get_train_data=reader_returning(generator([1, 2, 3]))), 'one_panel', ValueError,
     [at_show(19)], None),
    ('an iterator that stops early with a subclass of StopIteration',
     rebind(get_train_data=reader_returning(generator([1], StopEarly))), 'one_panel',
     ValueError, [at_show(19)], None),
    ('an iterator that raises before the second value',
     rebind(get_train_data=reader_returning(generator([1], ZeroDivisionError))),
     'one_panel', ZeroDivisionError, [at_show(19)], None),
    ('an iterator that raises after the last value',
     rebind(get_train_data=reader_returning(generator([1, 2], ZeroDivisionError))),
     'one_panel', ZeroDivisionError, [at_show(19)], None),
    ('get_test_data missing', remove('get_test_data'), 'two_panels', NameError, [at_show(25)],
     None),
    ('two values for three',
     lambda s: rebind(get_test_data=reader_returning(lambda: (s.dropped, s.dropped)))(s),
     'two_panels', ValueError, [at_show(25)], None),
    ('test log unreadable', lambda s: s.frame.pop('accuracy'), 'two_panels', KeyError,
     [at_show(25), at_test(14)], None),
    # show_logs: os.path and pyplot
    ('os missing', remove('os'), 'one_panel', NameError, [at_show(20)], None),
    ('os without path', lambda s: delattr(s.os, 'path'), 'one_panel', AttributeError,
     [at_show(20)], None),
    ('split raises', set_path(split=raising(ValueError)), 'one_panel', ValueError,
     [at_show(20)], None),
    ('split returns NULL', set_path(split=null_result()), 'one_panel', SystemError,
     [at_show(20)], None),
    ('split gives three', set_path(split=lambda path: ('a', 'b', 'c')), 'one_panel',
     ValueError, [at_show(20)], None),
    ('split gives a number', set_path(split=lambda path: 7), 'one_panel', TypeError,
     [at_show(20)], None),
    ('plt missing', remove('plt'), 'one_panel', NameError, [at_show(22)], None),
    ('figure raises', lambda s: setattr(s.plt, 'figure', raising(RuntimeError)), 'one_panel',
     RuntimeError, [at_show(22)], None),
    ('figure returns NULL', lambda s: setattr(s.plt, 'figure', null_result()), 'two_panels',
     SystemError, [at_show(22)], None),
    ('recursion limit at figure',
     set_path(split=lowering_recursion_limit(('run', 'net.train'))), 'one_panel',
     RecursionLimitError, [at_show(22)], LOWERED),
    ('os removed by figure', lambda s: setattr(s.plt, 'figure', deleting('os', s.figure)),
     'one_panel', NameError, [at_show(24)], REBOUND),
    ('no exists', lambda s: delattr(s.os.path, 'exists'), 'two_panels', AttributeError,
     [at_show(24)], None),
    ('exists raises', set_path(exists=raising(OSError)), 'two_panels', OSError, [at_show(24)],
     None),
    ('exists returns NULL', set_path(exists=null_result()), 'two_panels', SystemError,
     [at_show(24)], None),
    ('truth test raises', set_path(exists=lambda path: FailingTruth()), 'two_panels',
     ZeroDivisionError, [at_show(24)], None),
    ('no add_subplot', lambda s: delattr(s.figure, 'add_subplot'), 'one_panel',
     AttributeError, [at_show(39)], None),
    ('add_subplot 211 fails', lambda s: s.panels.pop(211), 'two_panels', KeyError,
     [at_show(28)], None),
    ('add_subplot 212 fails', lambda s: s.panels.pop(212), 'two_panels', KeyError,
     [at_show(34)], None),
    ('add_subplot 111 fails', lambda s: s.panels.pop(111), 'one_panel', KeyError,
     [at_show(39)], None),
    ('add_subplot returns NULL', lambda s: setattr(s.figure, 'add_subplot', null_result()),
     'two_panels', SystemError, [at_show(28)], None),
    ('upper title fails', set_panel(211, set_title=raising(ValueError)), 'two_panels',
     ValueError, [at_show(29)], None),
    ('lower title fails', set_panel(212, set_title=raising(ValueError)), 'two_panels',
     ValueError, [at_show(35)], None),
    ('single title returns NULL', set_panel(111, set_title=null_result()), 'one_panel',
     SystemError, [at_show(40)], None),
    ('no set_title', lambda s: delattr(s.panels[111], 'set_title'), 'one_panel',
     AttributeError, [at_show(40)], None),
    ('title format fails', None,
     lambda s: show_logs(s.train_log, s.test_log, UnformattableScale(1)),
     ZeroDivisionError, [at_show(29)], None),
    ('training loss plot fails', set_panel(211, plot=raising(ValueError)), 'two_panels',
     ValueError, [at_show(30)], None),
    ('test loss plot fails', set_panel(
        211, plot=lambda x, y, label: 1 / 0 if label == 'test loss' else None),
     'two_panels', ZeroDivisionError, [at_show(31)], None),
    ('accuracy plot fails', set_panel(212, plot=raising(ValueError)), 'two_panels',
     ValueError, [at_show(36)], None),
    ('accuracy plot returns NULL', set_panel(212, plot=null_result()), 'two_panels',
     SystemError, [at_show(36)], None),
    ('single plot takes no label', set_panel(111, plot=lambda x, y: None), 'one_panel',
     TypeError, [at_show(41)], None),
    ('recursion limit at a labelled plot',
     set_panel(211, set_title=lowering_recursion_limit(None)),
     'two_panels', RecursionLimitError, [at_show(30)], LOWERED),
    ('recursion limit at the accuracy plot',
     set_panel(212, set_title=lowering_recursion_limit(None)),
     'two_panels', RecursionLimitError, [at_show(36)], LOWERED),
    ('upper legend fails', set_panel(211, legend=raising(ValueError)), 'two_panels',
     ValueError, [at_show(32)], None),
    ('single legend fails', set_panel(111, legend=raising(ValueError)), 'one_panel',
     ValueError, [at_show(42)], None),
    ('no savefig', lambda s: delattr(s.plt, 'savefig'), 'one_panel', AttributeError,
     [at_show(44)], None),
    ('plt removed by the legend', set_panel(111, legend=deleting('plt', None)), 'one_panel',
     NameError, [at_show(44)], REBOUND),
    ('os removed by the legend', set_panel(111, legend=deleting('os', None)), 'one_panel',
     NameError, [at_show(44)], REBOUND),
    ('no join', lambda s: delattr(s.os.path, 'join'), 'one_panel', AttributeError,
     [at_show(44)], None),
    ('file name does not concatenate', set_path(split=lambda path: ('run', 5)), 'one_panel',
     TypeError, [at_show(44)], None),
    ('join raises', set_path(join=raising(ValueError)), 'two_panels', ValueError,
     [at_show(44)], None),
    ('join returns NULL', set_path(join=null_result()), 'one_panel', SystemError,
     [at_show(44)], None),
    ('savefig raises', lambda s: setattr(s.plt, 'savefig', raising(EnvironmentError)),
     'two_panels', EnvironmentError, [at_show(44)], None),
    ('savefig returns NULL', lambda s: setattr(s.plt, 'savefig', null_result()), 'one_panel',
     SystemError, [at_show(44)], None),
    ('plt removed by savefig',
     lambda s: setattr(s.plt, 'savefig', deleting('plt', s.dropped)), 'two_panels',
     NameError, [at_show(45)], REBOUND),
    ('no show', lambda s: delattr(s.plt, 'show'), 'one_panel', AttributeError, [at_show(45)],
     None),
    ('show raises', lambda s: setattr(s.plt, 'show', raising(RuntimeError)), 'two_panels',
     RuntimeError, [at_show(45)], None),
    ('show returns NULL', lambda s: setattr(s.plt, 'show', null_result()), 'one_panel',
     SystemError, [at_show(45)], None),
]


# Python 3 refuses a recursion limit below the depth in use, so a callee
# cannot lower it for the module's next call; from 3.12 on no limit reaches
# the guard of C calls at all.
LOWERED_ON_2_ONLY = pytest.mark.skipif(
    PY3, reason='a callee cannot lower the recursion limit below the depth in use on 3')


def body_failure_cases():
    for case in BODY_FAILURES:
        marks = [LOWERED_ON_2_ONLY] if case[-1] == LOWERED else []
        yield pytest.param(*case[1:], marks=marks, id=case[0])


@pytest.mark.heavy
@pytest.mark.parametrize('prepare, call, error_type, entries, handling',
                         list(body_failure_cases()))
def test_body_failures_leak_nothing(stubs, prepare, call, error_type, entries, handling):
    if prepare is not None:
        prepare(stubs)
    make_call = getattr(Stubs, call) if isinstance(call, str) else call
    run = lambda: make_call(stubs)
    if handling == GUARD and PY3:
        # On 3 the guard is reached by nesting, on a thread of its own; the
        # nested calls make each round slow, and fewer rounds show a leak
        # as well.
        def check():
            with support.python_frames_unlimited():
                check_body_failure(stubs, at_recursion_guard(run, entries), error_type,
                                   entries, handling, ROUNDS // 10)
        support.on_a_large_stack(check)
        return
    if handling == GUARD:
        run = at_recursion_guard(run, entries)
    elif handling == LOWERED:
        run = with_recursion_limit(run, 1000)
    elif handling == REBOUND:
        run = restoring(run, stubs)
    check_body_failure(stubs, run, error_type, entries, handling, ROUNDS)


def check_body_failure(stubs, run, error_type, entries, handling, rounds):
    error, found = first_outcome(run)
    assert isinstance(error, error_type), error
    assert found == entries
    if handling in (GUARD, LOWERED):
        assert str(error).endswith(' while calling a Python object')
    if error_type is SystemError:
        assert str(error) == 'NULL result without error in PyObject_Call'
    assert_no_leaks(expecting(error_type, run), stubs.watched(), rounds)


# The checker finds leaks ----------------------------------------------------

KEPT = []
# 128 MiB over the rounds: well above the noise, and above the freed memory
# that glibc may keep resident after big blocks (its trim threshold rises
# to 64 MiB), which a smaller leak could fill without the set growing.
MEMORY_PER_CALL = 65536

ctypes.pythonapi.Py_IncRef.argtypes = [ctypes.py_object]


def keep_reference(log, scale):
    KEPT.append(log)
    return [], []


def add_reference(log, scale):
    ctypes.pythonapi.Py_IncRef(log)
    return [], []


def keep_tracked_object(log, scale):
    KEPT.append([])
    return [], []


def keep_memory(log, scale):
    KEPT.append(' ' * MEMORY_PER_CALL)
    return [], []


@pytest.mark.parametrize('leaking_reader, report_line', [
    (keep_reference, "reference count of str 'run/net.train'"),
    (add_reference, "reference count of str 'run/net.train'"),
    (keep_tracked_object, 'objects tracked by the collector'),
    (keep_memory, 'resident memory'),
])
def test_the_checker_reports_a_deliberate_leak(stubs, leaking_reader, report_line):
    honest = lambda log, scale: ([], [])
    curvedeck.__dict__['get_train_data'] = honest
    assert leak_report(stubs.one_panel, stubs.watched() + module_objects(), ROUNDS, WARMUP) == []
    curvedeck.__dict__['get_train_data'] = leaking_reader
    try:
        report = leak_report(stubs.one_panel, stubs.watched() + module_objects(), ROUNDS, WARMUP)
    finally:
        del KEPT[:]
    assert [line for line in report if line.startswith(report_line)], report


# With pandas and matplotlib ------------------------------------------------

REAL_ROUNDS = 100
REAL_PLOT_ROUNDS = 5
# pandas and matplotlib allocate and free megabytes per call; their
# allocations come back in other places of the heap. Under ASan those
# megabytes stay in its quarantine, so there the resident memory of these
# loops is not compared at all (the ordinary run compares it).
REAL_RESIDENT_NOISE = 8 * 1024 * 1024



@pytest.fixture(scope='module')
def written_logs(tmpdir_factory):
    """Paths of the logs the calls get, by the part they play in REAL_CASES
    (real pandas and matplotlib under the calls, logs of the tests' own)."""
    directory = tmpdir_factory.mktemp('written-logs')
    samples = range(30)
    train = support.write_log(directory, 'net.train', ''.join(
        ['NumIters,Seconds,LearningRate,loss\n'] +
        ['%d,%.2f,0.01,%.4f\n' % (100 * row, 0.5 * row, 2.0 / (row + 1)) for row in samples]))
    test = support.write_log(directory, 'net.test', ''.join(
        ['NumIters,Seconds,LearningRate,accuracy,loss\n'] +
        ['%d,%.2f,0.01,%.3f,%.4f\n' % (500 * row, 2.5 * row, row / 30.0, 1.5 / (row + 1))
         for row in samples]))
    wordy = support.write_log(directory, 'wordy.train', 'NumIters,Seconds,LearningRate,loss\n'
                              'about 100,0.5,0.01,1.0\n200,1.0,0.01,0.5\n')
    return dict(train=train, test=test, wordy=wordy, directory=str(directory),
                missing=os.path.join(str(directory), 'missing.train'),
                absent=os.path.join(str(directory), 'absent.test'))


def closing_figures(call):
    def call_and_close():
        try:
            call()
        finally:
            plt.close('all')
    return call_and_close


# The same calls written out in Python: the benchmark's interpreted twin of
# the module.
reference = support.load_source('curvedeck_reference',
                                os.path.join(support.ROOT, 'bench', 'reference.py'))
bare_train_data = reference.get_train_data
bare_test_data = reference.get_test_data
bare_show_logs = reference.show_logs


def _code_constants(code):
    for constant in code.co_consts:
        if hasattr(constant, 'co_consts'):
            for inner in _code_constants(constant):
                yield inner
        else:
            yield constant


WRITTEN_OUT_CONSTANTS = [constant for function in (bare_train_data, bare_test_data,
                                                   bare_show_logs)
                         for constant in _code_constants(function.__code__)]


def written_out_constant(obj):
    """The constant of the written-out calls that equals a text of the
    module's, or the object itself."""
    if isinstance(obj, str):
        for constant in WRITTEN_OUT_CONSTANTS:
            if type(constant) is str and constant == obj:
                return constant
    return obj


REAL_CASES = [
    # id, the function and its written-out twin, the logs it gets, error,
    # entries, rounds
    ('train', get_train_data, bare_train_data, ['train'], None, [], REAL_ROUNDS),
    ('test', get_test_data, bare_test_data, ['test'], None, [], REAL_ROUNDS),
    ('missing log', get_train_data, bare_train_data, ['missing'], MissingFileError,
     [at_train(6)],
     REAL_ROUNDS),
    ('word in iters', get_train_data, bare_train_data, ['wordy'], ValueError, [at_train(7)],
     REAL_ROUNDS),
    ('two panels', show_logs, bare_show_logs, ['train', 'test'], None, [], REAL_PLOT_ROUNDS),
    ('one panel', show_logs, bare_show_logs, ['train', 'absent'], None, [], REAL_PLOT_ROUNDS),
    ('missing training log', show_logs, bare_show_logs, ['missing', 'test'], MissingFileError,
     [at_show(19), at_train(6)], REAL_ROUNDS),
    ('test log a directory', show_logs, bare_show_logs, ['train', 'directory'],
     support.read_csv_error(support.ROOT), [at_show(25), at_test(12)], REAL_PLOT_ROUNDS),
]


@pytest.mark.parametrize('function, bare_function, logs, error_type, entries, rounds',
                         [case[1:] for case in REAL_CASES], ids=[case[0] for case in REAL_CASES])
def test_pandas_and_matplotlib_calls_leak_nothing_of_their_own(
        written_logs, function, bare_function, logs, error_type, entries, rounds):
    # pandas' read_csv keeps a reference to None per call, and pandas and
    # matplotlib fill caches and move names in and out of the interpreter's
    # attribute cache: the module may change nothing beyond what the same
    # calls written out in Python change. A reference kept per call shows as
    # +rounds; the attribute cache moves a name's count by one or two.
    tolerance = rounds // 2
    scale = int('1003')
    arguments = [written_logs[name] for name in logs] + [scale]
    run = expecting(error_type, closing_figures(lambda: function(*arguments)))
    bare_run = expecting(error_type, closing_figures(lambda: bare_function(*arguments)))
    error, found = first_outcome(closing_figures(lambda: function(*arguments)))
    if error_type is None:
        assert error is None
    else:
        assert isinstance(error, error_type)
    assert found == entries
    watched = countable(arguments + module_objects())
    # The written-out calls use constants of their own, equal to the
    # module's: matplotlib may keep each label it lays out in a cache of its
    # own (3.7 does, once per figure), and the two are compared on those.
    counterparts = [written_out_constant(obj) for obj in watched]
    for _ in range(2):
        run()
        bare_run()
    changes, tracked, resident = growth(run, watched, rounds)
    bare_changes, bare_tracked, bare_resident = growth(bare_run, counterparts, rounds)
    report = ['reference count of %s: %+d, written out %+d' % (describe(obj), change, bare)
              for obj, change, bare in zip(watched, changes, bare_changes)
              if change > max(bare, 0) + tolerance
              or (change and any(obj is argument for argument in arguments))]
    if tracked > max(bare_tracked, 0) + tolerance:
        report.append('objects tracked: %+d, written out %+d' % (tracked, bare_tracked))
    if resident > max(bare_resident, 0) + REAL_RESIDENT_NOISE and not under_address_sanitizer():
        report.append('resident memory: %+d, written out %+d' % (resident, bare_resident))
    assert report == []
