"""Where the glue's instructions go, counted by callgrind (repeatable,
whatever else the machine is doing).

For each case of bench/profile_glue.py, runs the loop under callgrind for
the native module, the interpreted reference and an empty loop, in
parallel, and prints per call: the instructions of each, their ratio, and
the native call split into
  own       the module's own code (self cost of its functions, by function)
  extra     interpreter functions that cost more in the native call
  shared    interpreter work both calls do (attribute reads, lookups,
            the argument containers, the stubs)
  saved     interpreter work only the interpreted call does (the bytecode
            loop, frames)

    .envs/X.Y/bin/python bench/callgrind_report.py [--calls N] [CASE ...]
"""
from __future__ import division, print_function

import argparse
import os
import re
import subprocess
import sys
import tempfile
from multiprocessing.pool import ThreadPool

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import profile_glue  # noqa: E402

LINE = re.compile(r'^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*?)(?:\s+\[(.*)\])?\s*$')


def run_callgrind(out_file, mode, case, calls):
    command = ['valgrind', '--tool=callgrind', '--collect-atstart=no',
               '--callgrind-out-file=' + out_file, sys.executable,
               os.path.join(HERE, 'profile_glue.py'), mode, case, str(calls)]
    with open(os.devnull, 'wb') as devnull:
        subprocess.check_call(command, stdout=devnull, stderr=devnull)
    return self_costs(out_file)


def self_costs(path):
    """{(function, object file): exclusive instructions}."""
    output = subprocess.check_output(['callgrind_annotate', '--auto=no', '--threshold=100',
                                      path]).decode('utf-8', 'replace')
    costs = {}
    started = False
    for line in output.splitlines():
        if 'file:function' in line:
            started = True
            continue
        if not started:
            continue
        match = LINE.match(line)
        if not match:
            continue
        name = re.sub(r"'\d+$", '', match.group(2))  # recursion levels
        # "file:function"; a function inlined from several files shows once
        # per file, and consecutive lines of one object omit the object.
        name = name.split(':', 1)[1] if ':' in name.split('(')[0] else name
        obj = os.path.basename(match.group(3) or '?')
        if name.startswith('curvedeck::'):
            obj = 'curvedeck.so'
        key = (name, obj)
        costs[key] = costs.get(key, 0) + int(match.group(1).replace(',', ''))
    return costs


def per_call(costs, empty, calls):
    keys = set(costs) | set(empty)
    return dict((key, (costs.get(key, 0) - empty.get(key, 0)) / calls) for key in keys)


def short(name):
    name = name.replace('curvedeck::(anonymous namespace)::', '').replace('curvedeck::', '')
    name = re.sub(r'\(_object\*.*\)$', '()', name)
    name = re.sub(r'\(.*\)$', '()', name)
    return name


def report(case, native, interpreted):
    total_native = sum(native.values())
    total_interpreted = sum(interpreted.values())
    print('\n%s: %.0f instructions per call native, %.0f interpreted, ratio %.2f'
          % (case, total_native, total_interpreted, total_native / total_interpreted))
    own = sorted(((cost, key) for key, cost in native.items()
                  if key[1].startswith('curvedeck') and cost >= 0.5), reverse=True)
    extra, saved, shared = [], [], 0.0
    for key in set(native) | set(interpreted):
        if key[1].startswith('curvedeck'):
            continue
        a, b = native.get(key, 0.0), interpreted.get(key, 0.0)
        shared += max(0.0, min(a, b))
        if a - b >= 2:
            extra.append((a - b, key))
        elif b - a >= 2:
            saved.append((b - a, key))
    own_total = sum(cost for cost, _ in own)
    extra_total = sum(cost for cost, _ in extra)
    print('  native = own %.0f + extra interpreter calls %.0f + shared %.0f'
          % (own_total, extra_total, shared))
    print('  own code, by function (self instructions per call):')
    for cost, (name, _) in own[:14]:
        print('    %7.0f  %s' % (cost, short(name)))
    print('  interpreter functions costing more in the native call:')
    for cost, (name, _) in sorted(extra, reverse=True)[:8]:
        print('    %7.0f  %s' % (cost, short(name)))
    print('  interpreter work of the interpreted call only: %.0f, chiefly'
          % sum(cost for cost, _ in saved))
    for cost, (name, _) in sorted(saved, reverse=True)[:5]:
        print('    %7.0f  %s' % (cost, short(name)))


def main(argv):
    parser = argparse.ArgumentParser(description='callgrind breakdown of the glue')
    parser.add_argument('--calls', type=int, default=20000)
    parser.add_argument('--reuse', metavar='DIR', default=None,
                        help='read the profiles a previous run left in DIR')
    parser.add_argument('cases', nargs='*', default=sorted(profile_glue.CASES))
    options = parser.parse_args(argv)
    directory = options.reuse or tempfile.mkdtemp(prefix='curvedeck-callgrind-')
    jobs = [('empty', 'train-positional')]
    jobs += [(mode, case) for case in options.cases for mode in ('native', 'interpreted')]

    def run(job):
        mode, case = job
        out_file = os.path.join(directory, '%s-%s.out' % (mode, case))
        if options.reuse:
            return job, self_costs(out_file)
        return job, run_callgrind(out_file, mode, case, options.calls)

    pool = ThreadPool(min(len(jobs), 8))
    results = dict(pool.map(run, jobs))
    pool.close()
    empty = results[('empty', 'train-positional')]
    print('callgrind, %d calls per case, the empty loop taken off; files in %s'
          % (options.calls, directory))
    for case in options.cases:
        report(case, per_call(results[('native', case)], empty, options.calls),
               per_call(results[('interpreted', case)], empty, options.calls))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
