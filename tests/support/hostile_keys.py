"""Keyword keys that misbehave, for both string types of the interpreter:
str and unicode on 2.7, str and bytes on 3 (support.text_type and
support.other_string_type name them), and subclasses of either.

hostile_key(base, text, hash_mode, eq_mode) makes one. Its hash is the
base's own, a constant, -1 (which the interpreter turns into -2), or that of
a parameter's name; its comparison is the base's own, always or never equal,
NotImplemented, raising, a result whose truth raises, or one that changes
the dictionary holding the key (set key.dictionary first) once.

A gate decides whether the comparisons misbehave yet: a check that builds
its dictionary with the gate closed gets the same dictionary every time.
"""
from __future__ import absolute_import, division, print_function

HASH_MODES = ('inherit', 'constant', 'minus_one')  # and ('as', name), or an int
EQ_MODES = ('inherit', 'true', 'false', 'notimpl', 'raise', 'truthy_raise', 'pop_self',
            'clear', 'clear_equal', 'add')


class Gate(object):
    """Whether the hostile comparisons are armed."""

    def __init__(self, on):
        self.on = on


ALWAYS = Gate(True)


class KeyComparisonError(Exception):
    pass


class RaisingTruth(object):
    def __bool__(self):
        raise KeyComparisonError('truth of a comparison result')

    __nonzero__ = __bool__


def hash_for(mode, default):
    if mode == 'inherit':
        return default
    if mode == 'constant':
        return 7
    if mode == 'minus_one':
        return -1
    if isinstance(mode, int):
        return mode
    return hash(mode[1])  # ('as', name): collides with a parameter's name


def compare(key, other, default):
    """The comparison of `key` with `other` in the key's eq mode; default is
    the base type's own comparison."""
    mode = key.eq_mode
    if not key.gate.on or mode == 'inherit':
        if mode in ('inherit', 'notimpl'):
            return default(key, other)
        return mode in ('true', 'clear_equal')
    if mode == 'true':
        return True
    if mode == 'false':
        return False
    if mode == 'notimpl':
        return NotImplemented
    if mode == 'raise':
        raise KeyComparisonError('comparison of %r' % (other,))
    if mode == 'truthy_raise':
        return RaisingTruth()
    # The changing modes act once, on the dictionary that holds the key.
    target = key.dictionary
    if target is None or key.acted:
        return mode == 'clear_equal'
    key.acted = True
    if mode == 'pop_self':
        dict.pop(target, key, None)
    elif mode in ('clear', 'clear_equal'):
        dict.clear(target)
    elif mode == 'add':
        for i in range(12):  # enough to make the table grow
            dict.__setitem__(target, 'added_%d' % i, 'added value %d' % i)
    return mode == 'clear_equal'


def as_base(base, text):
    """text as an object of the string type `base`: the plans hold native
    str, which becomes bytes by UTF-8 and unicode by ASCII (never by the
    default encoding, which a test may have replaced)."""
    if isinstance(text, base):
        return text
    if isinstance(text, bytes):
        return text.decode('ascii')
    return text.encode('utf-8', 'surrogatepass')


_classes = {}


def key_class(base):
    """The hostile subclass of a string type (made once per base)."""
    if base in _classes:
        return _classes[base]

    def __new__(cls, text, hash_mode='inherit', eq_mode='inherit', gate=ALWAYS):
        self = base.__new__(cls, as_base(base, text))
        self.hash_mode = hash_mode
        self.eq_mode = eq_mode
        self.gate = gate
        self.dictionary = None
        self.acted = False
        return self

    def __hash__(self):
        return hash_for(self.hash_mode, base.__hash__(self))

    def __eq__(self, other):
        return compare(self, other, base.__eq__)

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __repr__(self):
        return 'Hostile%s(%s, %r, %r)' % (base.__name__.capitalize(), base.__repr__(self),
                                          self.hash_mode, self.eq_mode)

    cls = type('Hostile' + base.__name__.capitalize(), (base,), dict(
        __new__=__new__, __hash__=__hash__, __eq__=__eq__, __ne__=__ne__, __repr__=__repr__))
    _classes[base] = cls
    return cls


def hostile_key(base, text, hash_mode='inherit', eq_mode='inherit', gate=ALWAYS):
    """A key of a subclass of `base` (a string type) holding `text`."""
    return key_class(base)(text, hash_mode, eq_mode, gate)


class HostileObject(object):
    """A key of neither string type that may hash and compare like a
    parameter's name."""

    def __init__(self, hash_mode='inherit', eq_mode='inherit', gate=ALWAYS):
        self.hash_mode = hash_mode
        self.eq_mode = eq_mode
        self.gate = gate
        self.dictionary = None
        self.acted = False

    def __hash__(self):
        # Not the address: a copy of the dictionary keeps the same order.
        return hash_for(self.hash_mode, 424242)

    def __eq__(self, other):
        return compare(self, other, lambda a, b: a is b)

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __repr__(self):
        return '<HostileObject %s %s>' % (self.hash_mode, self.eq_mode)
