# -*- coding: utf-8 -*-
"""How calls of the three functions bind their arguments, and the TypeErrors
of wrong calls. The bodies are watched through stand-ins bound in the module
dictionary: a binding error must never reach them."""
from __future__ import absolute_import, division, print_function

import json
import textwrap

import pytest

import log.curvedeck as curvedeck
from support.hostile_keys import hostile_key
from support.reader_fakes import FakePandas, ShowLogsProbe, Stop, Tripwire
from support import PY3, failure, other_string, run_python, text_type

TRACEBACK_NAMES = {
    'get_train_data': ('log.curvedeck.get_train_data', 5),
    'get_test_data': ('log.curvedeck.get_test_data', 11),
    'show_logs': ('log.curvedeck.show_logs', 18),
}


def fresh(text):
    """An equal str that is not the interned object."""
    copy = ''.join(list(text))
    assert copy == text and copy is not text
    return copy


def odd_hash(text):
    """Equal to the name but hashed elsewhere: a dictionary lookup misses it."""
    return hostile_key(str, text, 12345)


def raising_eq(text):
    """Hashed like the name, but comparing it raises."""
    return hostile_key(str, text, eq_mode='raise')


def never_equal(text):
    """A str subclass whose own __eq__ says it equals nothing."""
    return hostile_key(str, text, eq_mode='false')


def text_key(text):
    """A key of a subclass of the text type: unicode on 2.7, str on 3."""
    return hostile_key(text_type, text)


# The function objects themselves: the tests rebind the names in the module.
FUNCTIONS = dict((name, getattr(curvedeck, name)) for name in TRACEBACK_NAMES)


def call(function_name, args, kwargs):
    function = FUNCTIONS[function_name]
    if kwargs is None:
        return function(*args)
    return function(*args, **kwargs)


@pytest.fixture
def tripwire(module_globals):
    """Records any use of pd, os, plt or the readers as show_logs' callees."""
    uses = []
    for name in ('pd', 'os', 'plt', 'get_train_data', 'get_test_data'):
        module_globals.set(name, Tripwire(uses))
    return uses


def other_string_cases(name, given):
    """Keys of the other string type: unicode keys are matched by their
    contents on 2.7, bytes keys are no strings to the binding on 3."""
    if PY3:
        def expect(_):
            return name + '() keywords must be strings'
    else:
        def expect(message):
            return message
    args = ('a', 'b', 1)[:given]
    parameter = 'scale' if name != 'show_logs' else 'train_log'
    return [
        (args, {other_string(parameter): 2},
         expect(name + "() got multiple values for keyword argument '%s'" % parameter)),
        (args, {other_string('foo'): 2},
         expect(name + "() got an unexpected keyword argument 'foo'")),
    ]


def reader_cases(name):
    message = name + '() takes exactly 2 positional arguments (%d given)'
    return other_string_cases(name, 2) + [
        # args, kwargs (None: no keyword dictionary at all), message
        ((), None, message % 0),
        (('a',), None, message % 1),
        (('a', 1, 2), None, message % 3),
        (('a', 1, 2), {}, message % 3),
        (('a', 1, 2), {'scale': 1, 'foo': 2}, message % 3),
        ((), {}, message % 0),
        (('a',), {}, message % 1),
        ((), {'scale': 1}, message % 0),
        ((), {'log_file': 'a'}, message % 1),
        (('a',), {'foo': 1}, message % 1),
        ((), {'foo': 1, 2: 3}, message % 0),
        (('a',), {'scale': 1, 'foo': 2}, name + "() got an unexpected keyword argument 'foo'"),
        (('a', 1), {'foo': 2}, name + "() got an unexpected keyword argument 'foo'"),
        (('a', 1), {'scale': 2}, name + "() got multiple values for keyword argument 'scale'"),
        (('a', 1), {'log_file': 2},
         name + "() got multiple values for keyword argument 'log_file'"),
        (('a',), {'log_file': 'b', 'scale': 1},
         name + "() got multiple values for keyword argument 'log_file'"),
        (('a', 1), {fresh('scale'): 2},
         name + "() got multiple values for keyword argument 'scale'"),
        (('a', 1), {u'scale': 2}, name + "() got multiple values for keyword argument 'scale'"),
        (('a', 1), {u'foo': 2}, name + "() got an unexpected keyword argument 'foo'"),
        (('a', 1), {text_key(u'foo'): 2}, name + "() got an unexpected keyword argument 'foo'"),
        # The scan compares a str subclass by its contents, not by its __eq__.
        (('a', 1), {never_equal('scale'): 2},
         name + "() got multiple values for keyword argument 'scale'"),
        (('a', 1), {hostile_key(str, 'foo', ('as', 'scale'), 'true'): 2},
         name + "() got an unexpected keyword argument 'foo'"),
        (('a', 1), {1: 2}, name + '() keywords must be strings'),
        ((), {'log_file': 'a', 'scale': 1, 3: 4}, name + '() keywords must be strings'),
        ((), {'log_file': 'a', 'scale': 1, (): 4}, name + '() keywords must be strings'),
        # A dictionary lookup must find the required parameters; keys that it
        # misses (or whose comparison raises) count as absent.
        ((), {odd_hash('log_file'): 'a', odd_hash('scale'): 1}, message % 0),
        (('a',), {odd_hash('scale'): 1}, message % 1),
        ((), {raising_eq('log_file'): 'a', raising_eq('scale'): 1}, message % 0),
    ]


SHOW_LOGS_CASES = other_string_cases('show_logs', 2) + [
    ((), None, 'show_logs() takes at least 2 positional arguments (0 given)'),
    (('a',), None, 'show_logs() takes at least 2 positional arguments (1 given)'),
    (('a', 'b', 1, 2), None, 'show_logs() takes at most 3 positional arguments (4 given)'),
    (('a', 'b', 1, 2), {}, 'show_logs() takes at most 3 positional arguments (4 given)'),
    (('a', 'b', 1, 2, 3), {'scale': 1},
     'show_logs() takes at most 3 positional arguments (5 given)'),
    ((), {}, 'show_logs() takes at least 2 positional arguments (0 given)'),
    (('a',), {}, 'show_logs() takes at least 2 positional arguments (1 given)'),
    ((), {'test_log': 'b', 'scale': 1},
     'show_logs() takes at least 2 positional arguments (0 given)'),
    ((), {'train_log': 'a'}, 'show_logs() takes at least 2 positional arguments (1 given)'),
    (('a',), {'scale': 1}, 'show_logs() takes at least 2 positional arguments (1 given)'),
    (('a', 'b', 1), {'scale': 2}, "show_logs() got multiple values for keyword argument 'scale'"),
    (('a',), {'test_log': 'b', 'train_log': 'a'},
     "show_logs() got multiple values for keyword argument 'train_log'"),
    (('a', 'b'), {'test_log': 'c'},
     "show_logs() got multiple values for keyword argument 'test_log'"),
    (('a', 'b'), {'scale': 1, 'foo': 2}, "show_logs() got an unexpected keyword argument 'foo'"),
    (('a', 'b', 1), {'foo': 2}, "show_logs() got an unexpected keyword argument 'foo'"),
    (('a', 'b'), {u'train_log': 'c'},
     "show_logs() got multiple values for keyword argument 'train_log'"),
    (('a', 'b'), {1: 2}, 'show_logs() keywords must be strings'),
    ((), {odd_hash('train_log'): 'a', 'test_log': 'b'},
     'show_logs() takes at least 2 positional arguments (0 given)'),
]

ERROR_CASES = ([('get_train_data',) + case for case in reader_cases('get_train_data')] +
               [('get_test_data',) + case for case in reader_cases('get_test_data')] +
               [('show_logs',) + case for case in SHOW_LOGS_CASES])


@pytest.mark.parametrize('function_name, args, kwargs, message', ERROR_CASES)
def test_wrong_call_raises_type_error_from_the_binding_alone(function_name, args, kwargs,
                                                             message, tripwire):
    caller_kwargs = None if kwargs is None else dict(kwargs)
    error, entries = failure(call, function_name, args, kwargs)
    assert type(error) is TypeError
    assert str(error) == message
    assert entries == [TRACEBACK_NAMES[function_name]]
    assert tripwire == []
    assert kwargs == caller_kwargs


@pytest.mark.parametrize('function_name', sorted(TRACEBACK_NAMES))
# Chosen so that the iteration order is neither alphabetical nor by key type.
@pytest.mark.parametrize('keywords', [{'foo': 1, 1: 2}, {'bar': 1, 7: 2}, {'zeta': 1, 'gamma': 2},
                                      {'gamma': 1, 'delta': 2}])
def test_first_offending_keyword_in_iteration_order_is_reported(function_name, keywords,
                                                                tripwire):
    first = next(iter(keywords))
    if isinstance(first, str):
        expected = function_name + "() got an unexpected keyword argument '%s'" % first
    else:
        expected = function_name + '() keywords must be strings'
    error, entries = failure(call, function_name, ('a', 'b'), keywords)
    assert (type(error), str(error)) == (TypeError, expected)
    assert entries == [TRACEBACK_NAMES[function_name]]


@pytest.mark.parametrize('function_name', ['get_train_data', 'get_test_data', 'show_logs'])
def test_keyword_beyond_ascii(function_name, tripwire):
    # On 2.7 the default encoding cannot convert it, and how the message
    # shows the key is the binding's choice; on 3 it is a str like any other.
    error, entries = failure(call, function_name, ('a', 'b'), {u'caf\xe9': 1})
    assert type(error) is TypeError
    prefix = function_name + '() got an unexpected keyword argument '
    if PY3:
        assert str(error) == prefix + u"'caf\xe9'"
    else:
        assert str(error).startswith(prefix)
    assert entries == [TRACEBACK_NAMES[function_name]]
    assert tripwire == []


@pytest.mark.skipif(PY3, reason='Python 3 has no default encoding to replace')
def test_unicode_comparison_that_raises_ends_the_binding():
    # With UTF-16 as the default encoding the five bytes of 'scale' cannot
    # be decoded, so comparing a unicode keyword with that name raises.
    status, out, err = run_python(textwrap.dedent('''
        import json, sys, traceback
        import log.curvedeck as module
        reload(sys)
        sys.setdefaultencoding('utf-16')
        results = []
        for function, args in ((module.get_train_data, ('a', 1)), (module.show_logs, ('a', 'b'))):
            try:
                function(*args, **{u'foo': 1})
            except Exception as error:
                results.append([type(error).__name__, error.object, [
                    [name, line] for file_name, line, name, _ in
                    traceback.extract_tb(sys.exc_info()[2]) if file_name == 'log\\\\curvedeck']])
        print(json.dumps(results))
        '''))
    assert status == 0, err
    assert json.loads(out.splitlines()[-1]) == [
        ['UnicodeDecodeError', 'scale', [['log.curvedeck.get_train_data', 5]]],
        ['UnicodeDecodeError', 'scale', [['log.curvedeck.show_logs', 18]]],
    ]


LOG = object()
SCALE = object()

READER_BINDINGS = [
    ((LOG, SCALE), None),
    ((LOG, SCALE), {}),
    ((LOG,), {'scale': SCALE}),
    ((), {'log_file': LOG, 'scale': SCALE}),
    ((), {fresh('log_file'): LOG, fresh('scale'): SCALE}),
    ((), {u'log_file': LOG, u'scale': SCALE}),
    ((LOG,), {text_key(u'scale'): SCALE}),
    ((), {hostile_key(str, 'scale'): SCALE, hostile_key(str, 'log_file'): LOG}),
]


@pytest.mark.parametrize('function_name', ['get_train_data', 'get_test_data'])
@pytest.mark.parametrize('args, kwargs', READER_BINDINGS)
def test_reader_binds_log_file_and_scale(function_name, args, kwargs, module_globals):
    pandas = FakePandas()
    module_globals.set('pd', pandas)
    call(function_name, args, kwargs)
    read_csv_args = pandas.calls[0][1]
    assert len(read_csv_args) == 1 and read_csv_args[0] is LOG
    steps = [key.step for _, key in pandas.subscripts()]
    assert steps and all(step is SCALE for step in steps)


TRAIN = object()
TEST = object()
DEFAULT = object()  # stands for the default of scale

SHOW_LOGS_BINDINGS = [
    ((TRAIN, TEST), None, DEFAULT),
    ((TRAIN, TEST), {}, DEFAULT),
    ((TRAIN, TEST, SCALE), None, SCALE),
    ((TRAIN, TEST, None), None, None),
    ((TRAIN, TEST), {'scale': SCALE}, SCALE),
    ((TRAIN, TEST, SCALE), {}, SCALE),
    ((TRAIN,), {'test_log': TEST}, DEFAULT),
    ((), {'test_log': TEST, 'train_log': TRAIN}, DEFAULT),
    ((), {'test_log': TEST, 'train_log': TRAIN, 'scale': SCALE}, SCALE),
    ((), {u'test_log': TEST, u'train_log': TRAIN, u'scale': SCALE}, SCALE),
    # Keys that the dictionary lookup misses are still matched by content.
    ((TRAIN, TEST), {odd_hash('scale'): SCALE}, SCALE),
    ((TRAIN, TEST), {raising_eq('scale'): SCALE}, SCALE),
    # ... by their contents, whatever their own __eq__ says.
    ((TRAIN, TEST), {never_equal('scale'): SCALE}, SCALE),
]


@pytest.mark.parametrize('args, kwargs, scale', SHOW_LOGS_BINDINGS)
def test_show_logs_binds_logs_and_scale(args, kwargs, scale, module_globals):
    probe = ShowLogsProbe()
    probe.install(module_globals)
    with pytest.raises(Stop):
        call('show_logs', args, kwargs)
    train_args, train_kwargs = probe.train_call
    assert train_kwargs == {}
    assert train_args[0] is TRAIN and probe.exists_call == (TEST,)
    if scale is DEFAULT:
        assert train_args[1] is FUNCTIONS['show_logs'].__defaults__[0]
        assert train_args[1] == 10
    else:
        assert train_args[1] is scale


def test_show_logs_default_ignores_a_replaced_defaults_attribute(monkeypatch, module_globals):
    show_logs = FUNCTIONS['show_logs']
    default = show_logs.__defaults__[0]
    for replacement in [(99,), None, ()]:
        monkeypatch.setattr(show_logs, '__defaults__', replacement)
        assert show_logs.__defaults__ == replacement
        probe = ShowLogsProbe()
        probe.install(module_globals)
        with pytest.raises(Stop):
            show_logs('train', 'test')
        assert probe.train_call[0][1] is default
