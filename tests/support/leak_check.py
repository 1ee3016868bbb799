"""The leak checker: calls a function a few thousand times and reports what
grew over the rounds, the reference count of a watched object, the number of
objects the collector tracks, or the resident memory.

Where the interpreter makes objects immortal (3.12 and later: None, small
ints, interned and static strings and more), their reference counts never
move, whatever the code does with them; they are left out of the watched
objects, and everything else is compared as strictly as before.
"""
from __future__ import absolute_import, division, print_function

import array
import gc
import os
import sys

from support import xrange

PAGE_SIZE = os.sysconf('SC_PAGE_SIZE')

# The reference count of an immortal object has this bit set, and the
# interpreter leaves the count alone (3.12 and later, 64-bit builds).
IMMORTAL_BIT = 1 << 31
HAS_IMMORTALS = sys.version_info >= (3, 12)


def under_address_sanitizer():
    """Whether the ASan runtime is loaded (tools/test-asan.sh preloads it).
    Its allocator keeps freed blocks in quarantine, up to 256 MiB, so memory
    that is freed stays resident for a while."""
    with open('/proc/self/maps') as maps:
        return 'libasan' in maps.read()


# Growth of the resident set that is noise, not a leak: the allocator takes
# memory in arenas of 256 KiB, and a round may touch a fresh one; under ASan,
# what the rounds free stays resident in its quarantine.
RESIDENT_NOISE = (16 if under_address_sanitizer() else 2) * 1024 * 1024


def is_immortal(obj):
    # getrefcount's own reference is not counted for an immortal object.
    return HAS_IMMORTALS and sys.getrefcount(obj) & IMMORTAL_BIT != 0


def resident_bytes():
    with open('/proc/self/statm') as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def describe(obj):
    text = repr(obj)
    if len(text) > 70:
        text = text[:67] + '...'
    return '%s %s' % (type(obj).__name__, text)


def unique(objects):
    seen, result = set(), []
    for obj in objects:
        if id(obj) not in seen:
            seen.add(id(obj))
            result.append(obj)
    return result


def countable(objects):
    """The objects once each, without the immortal ones."""
    return [obj for obj in unique(objects) if not is_immortal(obj)]


def read_reference_counts(objects, counts):
    """Writes the reference count of each object into the C long array."""
    for index, obj in enumerate(objects):
        counts[index] = sys.getrefcount(obj)


def settle():
    """Collects garbage and empties the interpreter's attribute cache, which
    holds a reference to each attribute name it has cached: which names it
    holds at a given moment depends on what ran before, not on the module."""
    gc.collect()
    sys._clear_type_cache()


def repeat(call, count):
    """call() `count` times. The warm-up and the rounds run through this one
    loop, so that what the interpreter adapts in it at run time (3.11
    specializes the loop's call as it goes) is done before the rounds."""
    for _ in xrange(count):
        call()


def growth(call, watched, rounds, warmup=0):
    """Calls call() `warmup` times, then `rounds` times; returns what changed
    over the rounds: the reference count of each object of `watched` (C
    longs, in order), the number of objects the collector tracks, and the
    resident memory in bytes."""
    repeat(call, warmup)
    # Both arrays made before anything is counted: an array is an object the
    # collector tracks on some versions (3.13).
    counts_before = array.array('l', [0]) * len(watched)
    counts_after = array.array('l', [0]) * len(watched)
    # The counting loop once for nothing: what 3.11 adapts in it as it runs
    # (holding another reference to None) is done before the counts.
    read_reference_counts(watched, counts_before)
    settle()
    read_reference_counts(watched, counts_before)
    tracked_before = len(gc.get_objects())
    resident_before = resident_bytes()
    repeat(call, rounds)
    # The counts first, right after the cache was emptied, as before the
    # rounds: reading the other two fills the cache again.
    settle()
    read_reference_counts(watched, counts_after)
    resident_after = resident_bytes()
    tracked_after = len(gc.get_objects())
    count_changes = array.array('l', (after - before for before, after
                                      in zip(counts_before, counts_after)))
    return count_changes, tracked_after - tracked_before, resident_after - resident_before


def leak_report(call, watched, rounds, warmup=0, resident_noise=RESIDENT_NOISE):
    """Calls call() `warmup` times, then `rounds` times, and returns, as lines
    of text, what grew over the rounds: the reference count of an object of
    `watched` (the immortal ones left out), the number of objects the
    collector tracks, or the resident memory by more than `resident_noise`
    bytes. An empty list: no leak."""
    watched = countable(watched)
    count_changes, tracked, resident = growth(call, watched, rounds, warmup)
    report = ['reference count of %s: %+d' % (describe(obj), change)
              for obj, change in zip(watched, count_changes) if change]
    if tracked > 0:
        report.append('objects tracked by the collector: %+d' % tracked)
    if resident > resident_noise:
        report.append('resident memory: %+d bytes' % resident)
    return report
