"""Property tests against hostile input.

The binding of every call is compared with the model in binding_model.py,
and the bodies under hostile module globals with the model in body_model.py:
same values reaching the body, same log of attribute reads and calls, same
exception type, text and module traceback entries. tools/fuzz.py runs the
same checks on many more generated cases.
"""
from __future__ import absolute_import, division, print_function

import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from support import binding_model
from support import body_model
from support.binding_model import DataChooser, RandomChooser, check_binding, draw_binding_plan
from support.body_model import check_body
from support import PY3, call_with_dict, default_encoding

only_python2 = pytest.mark.skipif(PY3, reason='Python 3 has no default encoding to replace')

PROPERTY_SETTINGS = dict(deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                               HealthCheck.data_too_large])


@pytest.fixture(autouse=True)
def globals_restored():
    """Every test puts back what it rebinds, in the module and in builtins
    (the properties check it after each example too)."""
    before = binding_model.snapshot_globals()
    yield
    assert binding_model.snapshot_globals() == before


def check_restoring(check, plan):
    before = binding_model.snapshot_globals()
    try:
        return check(plan)
    finally:
        assert binding_model.snapshot_globals() == before, 'globals not restored'


# --- binding ------------------------------------------------------------------------

@settings(max_examples=400, **PROPERTY_SETTINGS)
@given(st.data())
def test_binding_matches_the_model(data):
    check_restoring(check_binding, draw_binding_plan(DataChooser(data)))


@only_python2
@settings(max_examples=80, **PROPERTY_SETTINGS)
@given(st.data())
def test_binding_matches_the_model_when_the_names_cannot_become_unicode(data):
    # With utf-32 as the default encoding the scan's unicode comparisons
    # raise, and the binding must end with that exception.
    plan = draw_binding_plan(DataChooser(data))
    with default_encoding('utf-32'):
        check_binding(plan)


# Cases worth keeping whatever the generator happens to draw.
NOTABLE_BINDING_PLANS = [
    # A str subclass equal to `scale` by its own __eq__ and hash, but
    # spelled otherwise: the lookup binds it, the scan does not.
    ('get_train_data', 1, 'dict', (('str_sub', 'foo', ('as', 'scale'), 'true'),)),
    ('get_train_data', 1, 'dict', (('str_sub', 'foo', ('as', 'scale'), 'true'),
                                   ('name', 'log_file'))),
    # A lookup whose comparison raises counts as absent.
    ('get_test_data', 0, 'dict', (('str_sub', 'log_file', ('as', 'log_file'), 'raise'),
                                  ('name', 'scale'))),
    ('show_logs', 2, 'dict', (('str_sub', 'scale', 'constant', 'truthy_raise'),)),
    # Non-string keys that hash and compare like a parameter's name.
    ('get_train_data', 0, 'dict', (('other', 'hostile', ('as', 'log_file'), 'true'),
                                   ('name', 'scale'))),
    ('get_train_data', 0, 'dict', (('other', 'hostile', ('as', 'log_file'), 'true'),
                                   ('name', 'scale'), ('other', 'int'))),
    ('show_logs', 2, 'dict', (('other', 'posing'),)),
    # Keys whose comparison empties or grows the dictionary during a lookup.
    ('show_logs', 0, 'dict', (('name', 'train_log'), ('str_sub', 'x', ('as', 'test_log'),
                                                      'clear'), ('name', 'test_log'))),
    ('show_logs', 1, 'dict', (('str_sub', 'test_log', ('as', 'scale'), 'add'),
                              ('other_str', 'test_log'))),
    # The message shows a key's bytes up to a NUL, and 200 of them at most.
    ('get_train_data', 2, 'dict', (('str', 'sc\x00ale'),)),
    ('get_train_data', 2, 'dict', (('str', 'x' * 230 + 'tail'),)),
    ('show_logs', 1, 'dict', (('other_str_sub', 'train_log', 'inherit', 'false'),
                              ('name', 'test_log'))),
    # A str subclass that its own __eq__ says is no name, but whose
    # contents are one.
    ('show_logs', 1, 'dict', (('str_sub', 'train_log', 'inherit', 'false'),
                              ('name', 'test_log'))),
    # A key of the other string type spelled like a name, alone.
    ('get_test_data', 2, 'dict', (('other_str', 'scale'),)),
    # A unicode key the default encoding cannot encode (a bytes key on 3).
    ('get_test_data', 2, 'dict', (('other_str', u'\udc80'),)),
    # The lying dict subclass is read through the dict itself.
    ('get_test_data', 0, 'lying_dict', (('name', 'log_file'), ('name', 'scale'))),
]


@pytest.mark.parametrize('plan', NOTABLE_BINDING_PLANS)
def test_binding_of_notable_calls_matches_the_model(plan):
    check_binding(plan)


def test_binding_check_notices_a_binding_that_breaks_the_rules():
    # The comparison has teeth: a model with the scan's comparison done by
    # the key's own __eq__ disagrees with the module on this call.
    plan = ('get_train_data', 1, 'dict', (('str_sub', 'foo', ('as', 'scale'), 'true'),
                                          ('name', 'log_file')))
    original = binding_model._names_equal
    binding_model._names_equal = lambda key, name: key == name
    try:
        with pytest.raises(AssertionError):
            check_binding(plan)
    finally:
        binding_model._names_equal = original


def test_keyword_dicts_reach_the_binding_unchanged():
    # The checks hand the very dict to the function, non-string keys
    # included, as C code does (support.call_with_dict). A key that hashes
    # like `log_file` sees which dict the binding's lookup searches.
    import gc
    searched = []

    class Spy(object):
        def __hash__(self):
            return hash('log_file')

        def __eq__(self, other):
            searched.extend(r for r in gc.get_referrers(self) if type(r) is dict)
            return False

    keywords = {Spy(): 1, 'scale': 2, 3: 4}
    function = binding_model.SIGNATURES['get_train_data'].function
    with pytest.raises(TypeError) as raised:
        call_with_dict(function, (), keywords)
    assert searched and all(found is keywords for found in searched)
    assert str(raised.value) == 'get_train_data() takes exactly 2 positional arguments (0 given)'
    assert binding_model.module_entries(raised.tb) == [('log.curvedeck.get_train_data', 5)]


def test_seeded_generator_draws_the_same_plans():
    first = [draw_binding_plan(RandomChooser(random.Random(7))) for _ in range(50)]
    second = [draw_binding_plan(RandomChooser(random.Random(7))) for _ in range(50)]
    assert first == second


# --- bodies under hostile module globals ------------------------------------------

@settings(max_examples=250, **PROPERTY_SETTINGS)
@given(st.data())
def test_readers_match_the_model_under_hostile_pandas(data):
    check_restoring(check_body, body_model.draw_reader_plan(DataChooser(data)))


@settings(max_examples=400, **PROPERTY_SETTINGS)
@given(st.data())
def test_show_logs_matches_the_model_under_hostile_globals(data):
    check_restoring(check_body, body_model.draw_show_logs_plan(DataChooser(data)))


def _ordinary_show_logs(train=None, exists=None, split=None):
    """A show_logs plan with ordinary stubs, parts replaceable."""
    plan = ('show_logs',
            ('stub', ('return', train or ('tuple', ('token', 'token')))),
            ('stub', ('return', ('tuple', ('token', 'token', 'token')))),
            ('module', ('return', ('frame', ())), ('return', 'token')),
            ('os', ('return', split or ('tuple', ('str', 'str'))),
             ('return', True if exists is None else exists), ('return', 'token')),
            ('plt', ('return', ('figure', ('return', ('panel', ('return', 'none'),
                                                      ('return', 'none'),
                                                      ('return', 'none'))))),
             ('return', 'none'), ('return', 'none')),
            ('token', 'token', 'token'))
    return plan


NOTABLE_BODY_CASES = [
    # (what the stub gives, the module's exception and text, its entries)
    (dict(), None, None, [], ),
    (dict(exists=False), None, None, []),
    (dict(train=('tuple', ('token', 'token', 'token'))), ValueError,
     'too many values to unpack (expected 2)', [('log.curvedeck.show_logs', 19)]),
    (dict(train=('list', ('token',))), ValueError, 'need more than 1 value to unpack',
     [('log.curvedeck.show_logs', 19)]),
    (dict(train=('iterator', ('token',), 'stop_subclass')), ValueError,
     'need more than 1 value to unpack', [('log.curvedeck.show_logs', 19)]),
    (dict(train=('iterator', ('token', 'token'), 'raise')), body_model.HostileError,
     'iteration', [('log.curvedeck.show_logs', 19)]),
    (dict(train=('none',)), TypeError, "'NoneType' object is not iterable",
     [('log.curvedeck.show_logs', 19)]),
    (dict(split=('str', ('str', 'str', 'str'))), ValueError,
     'too many values to unpack (expected 2)', [('log.curvedeck.show_logs', 20)]),
    (dict(split=('tuple', ('str', 'int'))), TypeError,
     "unsupported operand type(s) for +: 'int' and 'str'", [('log.curvedeck.show_logs', 44)]),
    (dict(exists='raising'), body_model.HostileError, 'truth test',
     [('log.curvedeck.show_logs', 24)]),
    (dict(exists='not_bool'), TypeError,
     ('__bool__ should return bool, returned str' if PY3
      else '__nonzero__ should return bool or int, returned str'),
     [('log.curvedeck.show_logs', 24)]),
]


@pytest.mark.parametrize('parts, error_type, message, entries', NOTABLE_BODY_CASES)
def test_show_logs_on_notable_results(parts, error_type, message, entries):
    outcome = check_body(_ordinary_show_logs(**parts))
    if error_type is None:
        assert outcome.error is None and outcome.returned is None
    else:
        assert type(outcome.error) is error_type
        assert str(outcome.error) == message
        assert outcome.entries == entries


def test_body_check_notices_a_lax_unpacking():
    # A model that unpacks by iteration alone, without asking for one item
    # more, disagrees with the module on an endless iterator.
    plan = _ordinary_show_logs(train=('iterator', ('token', 'token'), 'endless'))
    original = body_model.unpack
    body_model.unpack = lambda result, count: [v for v, _ in zip(iter(result), range(count))]
    try:
        with pytest.raises(AssertionError):
            check_body(plan)
    finally:
        body_model.unpack = original


@only_python2
@settings(max_examples=120, **PROPERTY_SETTINGS)
@given(st.data())
def test_binding_matches_the_model_under_a_default_codec_written_in_python(data):
    # The default encoding's codec runs during the scan's comparisons and
    # the messages' encoding of unicode keys; whatever it does, a keyword
    # it cannot encode still gives the binding's own TypeError.
    chooser = DataChooser(data)
    encode_mode = chooser.choice(binding_model.PythonCodec.ENCODE_MODES)
    decode_mode = chooser.choice(binding_model.PythonCodec.DECODE_MODES)
    plan = draw_binding_plan(chooser)
    with binding_model.python_default_codec(encode_mode, decode_mode):
        check_binding(plan)


@only_python2
@pytest.mark.parametrize('encode_mode', ['raise', 'unicode'])
@pytest.mark.parametrize('plan', [
    ('get_train_data', 2, 'dict', (('other_str', u'foo'),)),
    ('get_test_data', 2, 'dict', (('other_str', 'scale'),)),
    ('show_logs', 1, 'dict', (('name', 'test_log'), ('other_str', 'train_log'))),
])
def test_keyword_the_default_codec_cannot_encode_still_gives_the_binding_error(plan,
                                                                              encode_mode):
    with binding_model.python_default_codec(encode_mode, 'ascii'):
        check_binding(plan)
