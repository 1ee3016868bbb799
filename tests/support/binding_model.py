"""A small model of how the three functions bind their arguments, the
generators of hostile calls that are checked against it, and the checker.

Shared by tests/test_properties.py (hypothesis) and tools/fuzz.py (a seeded
generator), through the two chooser classes: both draw the same plans.

A plan is plain data (tuples of strings and numbers). Each run builds fresh
objects from it, so the model and the module never share a key whose
comparison has side effects.
"""
from __future__ import absolute_import, division, print_function

import codecs
import contextlib
import sys
import warnings

import log.curvedeck as curvedeck
from support.hostile_keys import Gate, HostileObject, as_base, hostile_key
from support import (ABSENT, PY3, Namespace, builtins, call_with_dict, default_encoding, intern,
                     module_entries, other_string_type, rebound, string_types, text_type)


# --- choosers ---------------------------------------------------------------

class RandomChooser(object):
    """Choices from a random.Random (the fuzzer)."""

    def __init__(self, rng):
        self.rng = rng

    def integer(self, low, high):
        return self.rng.randint(low, high)

    def choice(self, options):
        return options[self.rng.randrange(len(options))]

    def boolean(self):
        return self.rng.random() < 0.5


class DataChooser(object):
    """Choices through hypothesis' data.draw, so failures shrink."""

    def __init__(self, data):
        from hypothesis import strategies
        self._data = data
        self._st = strategies

    def integer(self, low, high):
        return self._data.draw(self._st.integers(low, high))

    def choice(self, options):
        return self._data.draw(self._st.sampled_from(options))

    def boolean(self):
        return self._data.draw(self._st.booleans())


# --- the functions' signatures --------------------------------------------

class Signature(object):
    def __init__(self, name, line, parameters):
        self.name = name
        self.traceback_name = 'log.curvedeck.' + name
        self.line = line
        # intern() gives the very objects the module matches by identity.
        self.parameters = tuple(intern(p) for p in parameters)
        self.optional_scale = len(parameters) == 3

    @property
    def function(self):
        # Looked up at each use: another test may rebind the module globals.
        return getattr(curvedeck, self.name)


SIGNATURES = {
    'get_train_data': Signature('get_train_data', 5, ['log_file', 'scale']),
    'get_test_data': Signature('get_test_data', 11, ['log_file', 'scale']),
    'show_logs': Signature('show_logs', 18, ['train_log', 'test_log', 'scale']),
}
FUNCTION_NAMES = sorted(SIGNATURES)
ALL_PARAMETERS = ['log_file', 'scale', 'train_log', 'test_log']


# --- hostile keys -----------------------------------------------------------

# Hostile comparisons misbehave only once the dictionary is built, so that
# building it is deterministic and never raises.
ARMED = Gate(False)


class PosingAsStr(object):
    """isinstance(key, str) is true for it; the type is not a str."""

    @property
    def __class__(self):
        return str

    def __hash__(self):
        return 515151


class PlainKey(object):
    """An ordinary object as a key, with a hash that does not depend on
    its address."""

    def __hash__(self):
        return 616161


STR_TEXTS = ['foo', '', 'Scale', 'scale ', 'log_fil', 'log_file\x00junk', 'sc\x00ale',
             '\xff\xfe', 'x' * 230 + 'tail']
UNICODE_TEXTS = [u'foo', u'\xe9t\xe9', u'\u20ac', u'lo\x00g', u'y' * 240, u'\udc80',
                 u'scale\u0301']
if PY3:
    # The native str is text: both pools are its texts, and the bytes keys
    # are made of either.
    STR_TEXTS = STR_TEXTS + UNICODE_TEXTS
    OTHER_STR_TEXTS = STR_TEXTS
else:
    OTHER_STR_TEXTS = UNICODE_TEXTS
HASH_MODES = (['inherit', 'inherit', 'constant', 'minus_one']
              + [('as', name) for name in ALL_PARAMETERS])
EQ_MODES = ['inherit', 'inherit', 'true', 'false', 'notimpl', 'raise', 'truthy_raise',
            'pop_self', 'clear', 'add']
# Key kinds: 'str' and 'str_sub' of the native str, the type of the names;
# 'other_str' and 'other_str_sub' of the other string type (unicode on 2.7,
# bytes on 3).
OTHER_KEYS = ['int', 'float', 'none', 'tuple', 'frozenset', 'object', 'false', 'posing',
              'hostile']


def draw_text(chooser, pool):
    if chooser.integer(0, 2):
        return chooser.choice(ALL_PARAMETERS)
    return chooser.choice(pool)


def draw_key(chooser):
    kind = chooser.choice(['name', 'name', 'name', 'name_copy', 'str', 'other_str',
                           'other_str', 'str_sub', 'str_sub', 'other_str_sub', 'other_str_sub',
                           'other'])
    if kind == 'name':
        return ('name', chooser.choice(ALL_PARAMETERS))
    if kind == 'name_copy':
        return ('name_copy', chooser.choice(ALL_PARAMETERS))
    if kind == 'str':
        return ('str', chooser.choice(STR_TEXTS))
    if kind == 'other_str':
        return ('other_str', draw_text(chooser, OTHER_STR_TEXTS))
    if kind in ('str_sub', 'other_str_sub'):
        pool = STR_TEXTS if kind == 'str_sub' else OTHER_STR_TEXTS
        return (kind, draw_text(chooser, pool), chooser.choice(HASH_MODES),
                chooser.choice(EQ_MODES))
    other = chooser.choice(OTHER_KEYS)
    if other == 'hostile':
        return ('other', other, chooser.choice(HASH_MODES), chooser.choice(EQ_MODES))
    return ('other', other)


def make_key(plan):
    kind = plan[0]
    if kind == 'name':
        return intern(plan[1])
    if kind == 'name_copy':
        copy = ''.join(list(plan[1]))  # equal bytes, another object
        assert copy is not intern(plan[1])
        return copy
    if kind == 'str':
        return plan[1]
    if kind == 'other_str':
        return as_base(other_string_type, plan[1])
    if kind == 'str_sub':
        return hostile_key(str, plan[1], plan[2], plan[3], ARMED)
    if kind == 'other_str_sub':
        return hostile_key(other_string_type, plan[1], plan[2], plan[3], ARMED)
    other = plan[1]
    return {
        'int': lambda: 1,
        'float': lambda: 2.5,
        'none': lambda: None,
        'tuple': lambda: ('log_file',),
        'frozenset': lambda: frozenset(['scale']),
        'object': PlainKey,
        'false': lambda: False,
        'posing': PosingAsStr,
        'hostile': lambda: HostileObject(plan[2], plan[3], ARMED),
    }[other]()


# --- values and dictionaries -------------------------------------------------

class Value(object):
    """An argument value; the model and the module are compared by label."""
    __slots__ = ('label',)

    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return '<Value %s>' % self.label


class LyingDict(dict):
    """A dict whose Python-level methods lie; the binding must not use them."""

    def __len__(self):
        return 0

    def __getitem__(self, key):
        raise KeyError(key)

    def __missing__(self, key):
        return Value('missing')

    def __iter__(self):
        return iter(())

    def __contains__(self, key):
        return False

    def get(self, key, default=None):
        return default

    def keys(self):
        return []

    def items(self):
        return []


def draw_spelling(chooser, name):
    """A key that names the parameter `name` one way or another."""
    kind = chooser.choice(['name', 'name', 'name_copy', 'other_str', 'str_sub', 'other_str_sub'])
    if kind in ('str_sub', 'other_str_sub'):
        return (kind, name, chooser.choice(HASH_MODES), chooser.choice(EQ_MODES))
    return (kind, name)


def shuffled(chooser, items):
    items = list(items)
    result = []
    while items:
        result.append(items.pop(chooser.integer(0, len(items) - 1)))
    return result


def draw_binding_plan(chooser):
    function = chooser.choice(FUNCTION_NAMES)
    parameters = SIGNATURES[function].parameters
    positional = chooser.choice([0, 0, 1, 1, 2, 2, 2, 3, 4])
    mode = chooser.choice(['none', 'dict', 'dict', 'dict', 'lying_dict'])
    entries = []
    if mode != 'none':
        if chooser.boolean():
            # Mostly the parameters that the positional arguments leave open.
            for name in parameters[positional:]:
                if chooser.integer(0, 4):
                    entries.append(draw_spelling(chooser, name))
        extra = chooser.choice([0, 0, 1, 1, 2, 3])
        entries.extend(draw_key(chooser) for _ in range(extra))
        entries = shuffled(chooser, entries)
    return (function, positional, mode, tuple(entries))


def build_call(plan):
    """Fresh (positional tuple, keyword dict or None) for a plan."""
    _, positional, mode, entries = plan
    args = tuple(Value('arg%d' % i) for i in range(positional))
    if mode == 'none':
        return args, None
    keywords = LyingDict() if mode == 'lying_dict' else {}
    keys = []
    for i, key_plan in enumerate(entries):
        key = make_key(key_plan)
        try:
            dict.__setitem__(keywords, key, Value('kw%d' % i))
        except Exception:  # noqa: unhashable, or a comparison that raised
            continue
        keys.append(key)
    for key in keys:
        if hasattr(key, 'dictionary') and not isinstance(key, PosingAsStr):
            key.dictionary = keywords
    return args, keywords


# --- the model ----------------------------------------------------------------

class Bound(object):
    def __init__(self, values):
        self.values = tuple(values)


class Raised(object):
    """An exception the binding raises: exact message, or only a prefix
    when the text of the key is the implementation's own choice."""

    def __init__(self, type_, message, exact=True):
        self.type = type_
        self.message = message
        self.exact = exact


DEFAULT_SCALE = 'default scale'


class _BindingError(Exception):
    def __init__(self, raised):
        Exception.__init__(self)
        self.raised = raised


def _count_error(signature, qualifier, expected, given):
    return _BindingError(Raised(TypeError, '%.200s() takes %.8s %d positional argument%.1s '
                                '(%d given)' % (signature.name, qualifier, expected,
                                                '' if expected == 1 else 's', given)))


def _c_text(text):
    """What %s of the interpreter's formatting makes of a C string; on 3 the
    key is text and is shown whole."""
    return text if PY3 else text.split('\x00', 1)[0]


def _keyword_text(key):
    """(text, exact): a str key's own characters, a unicode one (2.7)
    encoded with the default encoding. When that encoding cannot give a str
    (it raises, or its codec returns something else), the binding still
    raises its TypeError, and shows the key its own way."""
    if issubclass(type(key), str):
        return _c_text(str.__str__(key)), True
    try:
        text = text_type.encode(key)
    except Exception:  # noqa: whatever the codec raises
        return None, False
    if type(text) is not str:
        return None, False
    return _c_text(text), True


def _keyword_error(signature, form, key):
    text, exact = _keyword_text(key)
    if form == 'duplicate':
        prefix = "%s() got multiple values for keyword argument '" % signature.name
    else:
        prefix = "%.200s() got an unexpected keyword argument '" % signature.name
        if text is not None:
            text = text[:200]
    if not exact:
        return _BindingError(Raised(TypeError, prefix, exact=False))
    return _BindingError(Raised(TypeError, prefix + text + "'"))


def _lookup(keywords, name):
    """An ordinary dictionary lookup in which an error counts as absent."""
    try:
        return dict.get(keywords, name, ABSENT)
    except Exception:  # noqa: any error of the key's own comparison
        return ABSENT


def _names_equal(key, name):
    """Whether a str (or, on 2.7, unicode) key equals a parameter's name, the
    way the binding's scan compares (contents, never the key's own __eq__)."""
    if key is name:
        return True
    if issubclass(type(key), str):
        return str.__eq__(name, key)
    return text_type.__eq__(text_type(name), key)  # 2.7: unicode(name) may raise


def model_bind(signature, args, keywords):
    """Bound(values) or Raised(...), by the binding rules; values are the
    caller's objects, or DEFAULT_SCALE."""
    try:
        return Bound(_bind(signature, args, keywords))
    except _BindingError as error:
        return error.raised
    except Exception as error:  # noqa: the unicode comparison of 2.7 raised
        return Raised(type(error), str(error))


def _bind(signature, args, keywords):
    given = len(args)
    count = len(signature.parameters)
    if keywords is None:
        if not signature.optional_scale:
            if given != 2:
                raise _count_error(signature, 'exactly', 2, given)
            return list(args)
        if given < 2:
            raise _count_error(signature, 'at least', 2, given)
        if given > 3:
            raise _count_error(signature, 'at most', 3, given)
        return list(args) + [DEFAULT_SCALE] * (3 - given)
    if given > count:
        if signature.optional_scale:
            raise _count_error(signature, 'at most', 3, given)
        raise _count_error(signature, 'exactly', 2, given)
    bound = list(args) + [ABSENT] * (count - given)
    unaccounted = dict.__len__(keywords)
    qualifier = 'at least' if signature.optional_scale else 'exactly'
    for position in range(given, 2):
        value = _lookup(keywords, signature.parameters[position])
        if value is ABSENT:
            raise _count_error(signature, qualifier, 2, position)
        bound[position] = value
        unaccounted -= 1
    if signature.optional_scale and given <= 2:
        value = _lookup(keywords, signature.parameters[2]) if unaccounted > 0 else ABSENT
        if value is ABSENT:
            bound[2] = DEFAULT_SCALE
        else:
            bound[2] = value
            unaccounted -= 1
    if unaccounted > 0:
        _scan(signature, given, keywords, bound)
    return bound


def _scan(signature, given, keywords, bound):
    parameters = signature.parameters
    open_positions = range(given, len(parameters))
    for key, value in dict.items(keywords):
        position = None
        for i in open_positions:
            if key is parameters[i]:
                position = i
                break
        if position is None:
            if not issubclass(type(key), string_types):
                raise _BindingError(Raised(TypeError, '%.200s() keywords must be strings'
                                           % signature.name))
            for i in open_positions:
                if _names_equal(key, parameters[i]):
                    position = i
                    break
        if position is None:
            for i in range(given):
                if _names_equal(key, parameters[i]):
                    raise _keyword_error(signature, 'duplicate', key)
            raise _keyword_error(signature, 'unexpected', key)
        bound[position] = value


# --- the module, with its bodies replaced by recorders ---------------------------

class BodyReached(Exception):
    """Raised by the recorders once the body has shown what it was given."""

    def __init__(self, values):
        Exception.__init__(self, 'body reached')
        self.values = values


class _SliceCatcher(object):
    def __init__(self, log_file):
        self.log_file = log_file

    def __getitem__(self, rows):
        raise BodyReached((self.log_file, rows.step))


class _Column(object):
    def __init__(self, log_file):
        self.values = _SliceCatcher(log_file)


class _Frame(object):
    def __init__(self, log_file):
        self.log_file = log_file

    def __getitem__(self, name):
        return _Column(self.log_file)


class _RecordingPandas(object):
    @staticmethod
    def read_csv(log_file, names):
        return _Frame(log_file)

    @staticmethod
    def to_numeric(values):
        raise AssertionError('to_numeric is never reached')


def _recording_globals():
    """Module globals under which each body shows its bound values: the
    readers at their first sampled column, show_logs at `exists`."""
    seen = {}

    def get_train_data(train_log, scale):
        seen['train_log'] = train_log
        seen['scale'] = scale
        return ('iters', 'loss')

    def exists(test_log):
        raise BodyReached((seen['train_log'], test_log, seen['scale']))

    path = Namespace(split=lambda p: ('dir', 'name'), exists=exists)
    return {
        'pd': _RecordingPandas(),
        'os': Namespace(path=path),
        'plt': Namespace(figure=lambda: object()),
        'get_train_data': get_train_data,
    }


BODY_LINES = {'get_train_data': 7, 'get_test_data': 13, 'show_logs': 24}


def call_module(signature, function, args, keywords):
    """Calls the function; Bound(values) when its body was entered,
    else (exception, module entries)."""
    try:
        if keywords is None:
            function(*args)
        else:
            # The very dict, non-string keys included, as the model sees it.
            call_with_dict(function, args, keywords)
    except BodyReached as reached:
        entries = module_entries(sys.exc_info()[2])
        expected = [(signature.traceback_name, BODY_LINES[signature.name])]
        if entries != expected:
            raise AssertionError('body entered, but entries %r, not %r' % (entries, expected))
        return Bound(reached.values)
    except Exception as error:  # noqa: compared with the model by the caller
        return error, module_entries(sys.exc_info()[2])
    raise AssertionError('%s returned instead of reaching the recorder' % signature.name)


def _describe(value):
    if isinstance(value, Value):
        return value.label
    if value is DEFAULT_SCALE:
        return DEFAULT_SCALE
    if type(value) is int and value == 10:
        return DEFAULT_SCALE
    return 'unexpected %r' % (value,)


def check_binding(plan):
    """Calls the module and the model on fresh copies of the plan's call and
    raises AssertionError when they differ. Returns the model's outcome."""
    signature = SIGNATURES[plan[0]]
    with warnings.catch_warnings():
        # A unicode key compared with a str that the default encoding
        # cannot decode warns (2.7); both sides see the same comparisons.
        warnings.simplefilter('ignore')
        args, keywords = build_call(plan)
        ARMED.on = True
        try:
            expected = model_bind(signature, args, keywords)
        finally:
            ARMED.on = False
        args, keywords = build_call(plan)
        function = signature.function  # before the recorders replace it
        ARMED.on = True
        try:
            with rebound(_recording_globals()):
                actual = call_module(signature, function, args, keywords)
        finally:
            ARMED.on = False
    context = 'plan %r' % (plan,)
    if isinstance(expected, Bound):
        if not isinstance(actual, Bound):
            raise AssertionError('%s: model binds %r, module raised %r with entries %r'
                                 % (context, [_describe(v) for v in expected.values],
                                    actual[0], actual[1]))
        want = [_describe(v) for v in expected.values]
        got = [_describe(v) for v in actual.values]
        if want != got:
            raise AssertionError('%s: model binds %r, module bound %r' % (context, want, got))
        return expected
    if isinstance(actual, Bound):
        raise AssertionError('%s: model raises %s %r, module bound %r'
                             % (context, expected.type.__name__, expected.message,
                                [_describe(v) for v in actual.values]))
    error, entries = actual
    message = str(error)
    if type(error) is not expected.type:
        raise AssertionError('%s: model raises %s %r, module raised %s %r'
                             % (context, expected.type.__name__, expected.message,
                                type(error).__name__, message))
    if expected.exact and message != expected.message:
        raise AssertionError('%s: message %r, model %r' % (context, message, expected.message))
    if not expected.exact and not (message.startswith(expected.message)
                                   and message.endswith("'")):
        raise AssertionError('%s: message %r, model prefix %r'
                             % (context, message, expected.message))
    want_entries = [(signature.traceback_name, signature.line)]
    if entries != want_entries:
        raise AssertionError('%s: entries %r, not %r' % (context, entries, want_entries))
    return expected


# --- a default encoding that cannot decode the parameter names (2.7) --------------
#
# default_encoding(name) of the support package sets it for a block.

class PythonCodec(object):
    """A codec written in Python, to serve as the default encoding: ascii,
    or, as `mode` says, an encoder that raises ValueError or returns
    unicode, a decoder that raises ValueError or returns a str."""
    NAME = 'curvedeck_test_codec'
    ENCODE_MODES = ('ascii', 'raise', 'unicode')
    DECODE_MODES = ('ascii', 'ascii', 'raise', 'str')
    encode_mode = 'ascii'
    decode_mode = 'ascii'
    registered = False

    @classmethod
    def encode(cls, text, errors='strict'):
        if cls.encode_mode == 'raise':
            raise ValueError('the test codec does not encode')
        if cls.encode_mode == 'unicode':
            return text_type(text), len(text)
        return codecs.ascii_encode(text, errors)

    @classmethod
    def decode(cls, data, errors='strict'):
        if cls.decode_mode == 'raise':
            raise ValueError('the test codec does not decode')
        if cls.decode_mode == 'str':
            return str(data), len(data)
        return codecs.ascii_decode(data, errors)

    @classmethod
    def search(cls, name):
        if name == cls.NAME:
            return codecs.CodecInfo(cls.encode, cls.decode, name=cls.NAME)
        return None


@contextlib.contextmanager
def python_default_codec(encode_mode, decode_mode):
    if not PythonCodec.registered:
        codecs.register(PythonCodec.search)
        PythonCodec.registered = True
    PythonCodec.encode_mode = encode_mode
    PythonCodec.decode_mode = decode_mode
    with default_encoding(PythonCodec.NAME):
        yield


# Every module global a test here may rebind, for the restore checks.
WATCHED_GLOBALS = ('pd', 'plt', 'os', 'get_train_data', 'get_test_data', 'show_logs')


def snapshot_globals():
    namespace = curvedeck.__dict__
    builtin = dict((name, vars(builtins).get(name, ABSENT))
                   for name in WATCHED_GLOBALS)
    return dict((name, namespace.get(name, ABSENT)) for name in WATCHED_GLOBALS), builtin
