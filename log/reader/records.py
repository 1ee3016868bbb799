"""Flat JSON objects gathered into columns: the records of a JSON-lines log
or of a trainer state's history, grouped by their keys (the lines of one
kind share them), so that each record costs a lookup and two appends and
its values become arrays a group at a time."""
from __future__ import absolute_import, division, print_function

import collections
import json

import numpy

from log.reader.format_tables import Cells

# Keys whose text values are kept (the phase of an mmcv line).
TEXT_KEYS = frozenset(['mode'])
NUMBER_TYPES = (int, float) if str is not bytes else (int, long, float)  # noqa: F821


class _Kind(object):
    """The records that share one tuple of keys, since the last flush."""

    __slots__ = ('keys', 'values', 'positions')

    def __init__(self, keys):
        self.keys = keys
        self.values = []
        self.positions = []


class Records(object):
    """Columns of flat objects added one by one: `add` a dict (fast loops
    inline it: kinds.get, then the two appends), `flush` now and then so
    that the values are held as arrays, `columns` at the end."""

    def __init__(self):
        self.kinds = {}
        self.count = 0
        self.blocks = []  # (keys, positions, [array or text per key])
        self.order = collections.OrderedDict()  # every key, first seen first

    def kind(self, keys, ordered_keys):
        """The kind of records with `keys`, made at its first record;
        ordered_keys are the keys as written (dicts of 2.7 keep no order)."""
        kind = self.kinds[keys] = _Kind(keys)
        for key in ordered_keys:
            self.order.setdefault(key, None)
        return kind

    def add(self, record, text=None):
        """One record; `text` its JSON text (for the order of its keys)."""
        keys = tuple(record)
        kind = self.kinds.get(keys)
        if kind is None:
            kind = self.kind(keys, ordered_keys(text) if text is not None else keys)
        kind.values.append(tuple(record.values()))
        kind.positions.append(self.count)
        self.count += 1

    def flush(self):
        for kind in self.kinds.values():
            if not kind.positions:
                continue
            by_key = list(zip(*kind.values))
            arrays = [numpy.array(values, dtype=object) if key in TEXT_KEYS else numbers(values)
                      for key, values in zip(kind.keys, by_key)]
            self.blocks.append((kind.keys, numpy.array(kind.positions, dtype=numpy.int64), arrays))
            kind.values, kind.positions = [], []

    def columns(self):
        """({key: Cells} of number keys, {key: object array} of text keys),
        both in the order the keys first came."""
        self.flush()
        count = self.count
        cells, texts = collections.OrderedDict(), collections.OrderedDict()
        for key in self.order:
            if key in TEXT_KEYS:
                texts[key] = numpy.full(count, None, dtype=object)
            else:
                cells[key] = Cells(numpy.full(count, numpy.nan), numpy.zeros(count, dtype=bool))
        for keys, positions, arrays in self.blocks:
            for key, array in zip(keys, arrays):
                if key in TEXT_KEYS:
                    texts[key][positions] = array
                    continue
                values, present = array
                cells[key].values[positions] = values
                cells[key].present[positions] = present
        return cells, texts


def ordered_keys(text):
    """The keys of a JSON object as written."""
    return list(json.loads(text, object_pairs_hook=collections.OrderedDict))


def numbers(values):
    """(float64 values, present) of one key's values: numbers as they are,
    anything else (text, null, a list, an object) as no value."""
    try:
        array = numpy.array(values)
        if array.ndim == 1 and array.dtype.kind in 'fiu':
            return array.astype(numpy.float64), numpy.ones(len(array), dtype=bool)
    except (ValueError, TypeError, OverflowError):
        pass
    present = numpy.array([type(value) in NUMBER_TYPES for value in values], dtype=bool)
    floats = numpy.array([as_float(value) for value in values], dtype=numpy.float64)
    return floats, present


def as_float(value):
    """A number as a float (an integer past the floats' range is infinite);
    NaN for anything else."""
    if type(value) not in NUMBER_TYPES:
        return numpy.nan
    try:
        return float(value)
    except OverflowError:
        return numpy.inf if value > 0 else -numpy.inf
