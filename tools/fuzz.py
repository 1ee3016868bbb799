"""Long run of the hostile-input checks of tests/test_properties.py.

Draws calls from the same generators with a seeded random source, checks
each against the same models (binding_model, body_model), and reports how
many calls were made, how long they took, and every mismatch. Exits 1 on
any mismatch.

    .envs/X.Y/bin/python tools/fuzz.py [--calls N] [--seed S] [--case I]

Call I of a run is drawn from its own seed (S, I), so `--case I` replays
one call alone, with its plan printed.
"""
from __future__ import absolute_import, division, print_function

import argparse
import collections
import os
import random
import re
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests'))
sys.path.insert(0, ROOT)
os.environ.setdefault('MPLBACKEND', 'Agg')

import binding_model  # noqa: E402
import body_model  # noqa: E402

# Share of each kind of call: (name, weight). Python 3 has no default
# encoding to replace: its bindings are all of the first kind.
if sys.version_info[0] >= 3:
    KINDS = [('binding', 50), ('readers', 20), ('show_logs', 30)]
else:
    KINDS = [('binding', 42), ('binding, utf-32 default encoding', 4),
             ('binding, default codec in Python', 4), ('readers', 20), ('show_logs', 30)]


def pick_kind(rng):
    point = rng.randrange(sum(weight for _, weight in KINDS))
    for name, weight in KINDS:
        if point < weight:
            return name
        point -= weight
    raise AssertionError('weights')


def case_rng(seed, index):
    return random.Random(seed * 10000019 + index)


def kind_of(seed, index):
    return pick_kind(case_rng(seed, index))


def difference(text):
    """What a mismatch report says differed, without the plan."""
    text = text.split('\n')[0]
    if ')): ' in text:
        text = text.rsplit(')): ', 1)[1]
    return re.sub(r"'[^']*'", "'...'", re.sub(r'"[^"]*"', '"..."', text))[:90]


def run_case(seed, index):
    """(kind, outcome class) of call `index`; AssertionError on a mismatch."""
    rng = case_rng(seed, index)
    kind = pick_kind(rng)
    chooser = binding_model.RandomChooser(rng)
    if kind.startswith('binding'):
        plan = binding_model.draw_binding_plan(chooser)
        if kind == 'binding':
            result = binding_model.check_binding(plan)
        elif kind == 'binding, utf-32 default encoding':
            with binding_model.default_encoding('utf-32'):
                result = binding_model.check_binding(plan)
        else:
            codec = binding_model.PythonCodec
            modes = (chooser.choice(codec.ENCODE_MODES), chooser.choice(codec.DECODE_MODES))
            with binding_model.python_default_codec(*modes):
                result = binding_model.check_binding(plan)
        if isinstance(result, binding_model.Bound):
            return kind, plan, 'body entered'
        return kind, plan, result.type.__name__
    if kind == 'readers':
        plan = body_model.draw_reader_plan(chooser)
    else:
        plan = body_model.draw_show_logs_plan(chooser)
    outcome = body_model.check_body(plan)
    if outcome.error is None:
        return kind, plan, 'returned'
    lines = ','.join(str(line) for _, line in outcome.entries)
    return kind, plan, '%s at %s' % (type(outcome.error).__name__, lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--calls', type=int, default=200000,
                        help='number of generated calls (default 200000)')
    parser.add_argument('--seed', type=int, default=20261222, help='seed of the run')
    parser.add_argument('--case', type=int, default=None,
                        help='replay one call of the run, printing its plan')
    parser.add_argument('--show-mismatches', type=int, default=5,
                        help='print this many mismatches in full (all are counted)')
    options = parser.parse_args(argv)

    import log.curvedeck as curvedeck
    body_model.native_functions()
    print('fuzzing %s (seed %d)' % (curvedeck.__file__, options.seed))

    if options.case is not None:
        kind, plan, outcome = run_case(options.seed, options.case)
        print('case %d: %s\nplan %r\noutcome %s' % (options.case, kind, plan, outcome))
        return 0

    kinds = collections.Counter()
    outcomes = collections.Counter()
    mismatches = []
    started = time.time()
    report_every = max(1, options.calls // 10)
    calls = 0
    for index in range(options.calls):
        try:
            kind, _, outcome = run_case(options.seed, index)
        except AssertionError as error:
            mismatches.append((index, kind_of(options.seed, index), str(error)))
            if len(mismatches) <= options.show_mismatches:
                print('MISMATCH in case %d (replay with --seed %d --case %d):\n%s\n'
                      % (index, options.seed, index, error))
            calls += 1
            continue
        calls += 1
        kinds[kind] += 1
        outcomes[(kind, outcome)] += 1
        if calls % report_every == 0:
            print('  %7d calls, %6.1f s' % (calls, time.time() - started))
            sys.stdout.flush()
    elapsed = time.time() - started

    print('\nkinds of call:')
    for kind, _ in KINDS:
        print('  %7d  %s' % (kinds[kind], kind))
    print('most frequent outcomes:')
    for (kind, outcome), count in outcomes.most_common(25):
        print('  %7d  %-36s %s' % (count, kind, outcome))
    print('distinct outcomes: %d' % len(outcomes))
    if mismatches:
        print('mismatches, by kind of call and what differed:')
        groups = collections.Counter((kind, difference(text)) for _, kind, text in mismatches)
        for (kind, what), count in groups.most_common():
            print('  %7d  %-36s %s' % (count, kind, what))
    print('\n%d generated calls in %.1f s (%.0f calls/s), %d mismatches'
          % (calls, elapsed, calls / elapsed if elapsed else 0, len(mismatches)))
    return 1 if mismatches else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
