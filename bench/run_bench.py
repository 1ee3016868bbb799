"""Benchmark of log.curvedeck (make bench). Prints two tables.

Glue: the three functions against the stubs of bench/stubs.py, beside the
plain-Python reference of bench/reference.py bound to the same stubs,
timed in one process, alternating, as the minimum over several rounds.
The first binding failure of a process is timed in fresh processes.

End to end: show_logs on generated logs under Agg, beside the same library
calls made directly (bench/bare_calls.py), each run in a fresh process:
the call's wall time and the process's peak resident memory.

    .envs/X.Y/bin/python bench/run_bench.py [--quick] [--sizes 10000,100000,1000000]
"""
from __future__ import division

import argparse
import itertools
import math
import multiprocessing
import os
import platform
import random
import re
import shutil
import subprocess
import sys
import tempfile
import timeit
from multiprocessing.pool import ThreadPool

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, ROOT)
os.environ['MPLBACKEND'] = 'Agg'

import log.curvedeck as curvedeck  # noqa: E402
import reference  # noqa: E402
import stubs  # noqa: E402

CALLGRIND_MAX_ROWS = 100000  # larger logs take minutes under callgrind
CALL_GOAL = 0.4
FAILURE_GOAL = 3.0
TIME_GOAL = 1.02
MEMORY_GOAL = 1.05


def machine_header():
    model = 'unknown CPU'
    try:
        with open('/proc/cpuinfo') as cpuinfo:
            for line in cpuinfo:
                if line.startswith('model name'):
                    model = line.split(':', 1)[1].strip()
                    break
    except IOError:
        pass
    load = ', '.join('%.2f' % value for value in os.getloadavg())
    return ('machine: %s, nproc %d, load average %s\nPython %s, %s'
            % (model, multiprocessing.cpu_count(), load, platform.python_version(),
               platform.platform()))


# --- glue ------------------------------------------------------------------------

# (name, statement, arguments). Every statement is wrapped in the same
# try/except, so the failures and the successes pay for the same block.
GLUE_CASES = [
    ('get_train_data(log, 10)', 'get_train_data', 'f(a, b)', (stubs.TRAIN_LOG, 10)),
    ('get_train_data(log_file=, scale=)', 'get_train_data', 'f(log_file=a, scale=b)',
     (stubs.TRAIN_LOG, 10)),
    ('get_test_data(log, 10)', 'get_test_data', 'f(a, b)', (stubs.TEST_LOG, 10)),
    ('show_logs, two panels', 'show_logs', 'f(a, b)', (stubs.TRAIN_LOG, stubs.TEST_LOG)),
    ('show_logs, two panels, scale=10', 'show_logs', 'f(a, b, scale=10)',
     (stubs.TRAIN_LOG, stubs.TEST_LOG)),
    ('show_logs, one panel', 'show_logs', 'f(a, b)', (stubs.TRAIN_LOG, stubs.NO_TEST_LOG)),
    ('binding error, repeated', 'get_train_data', 'f()', ()),
]
STUB_SHARES = {
    'get_train_data(log, 10)': 'get_train_data',
    'get_train_data(log_file=, scale=)': 'get_train_data',
    'get_test_data(log, 10)': 'get_test_data',
    'show_logs, two panels': 'show_logs, two panels',
    'show_logs, two panels, scale=10': 'show_logs, two panels',
    'show_logs, one panel': 'show_logs, one panel',
}


def make_timer(statement, function, arguments):
    names = ['a', 'b'][:len(arguments)]
    code = ('def inner(_it, _timer, f%s):\n'
            '    _t0 = _timer()\n'
            '    for _i in _it:\n'
            '        try:\n'
            '            %s\n'
            '        except TypeError:\n'
            '            pass\n'
            '    return _timer() - _t0\n') % (''.join(', ' + n for n in names), statement)
    scope = {}
    exec(code, scope)
    inner = scope['inner']

    def run(number):
        return inner(itertools.repeat(None, number), timeit.default_timer, function,
                     *arguments)
    return run


def calibrate(run, target=0.02):
    number = 100
    while True:
        if run(number) >= target or number >= 10 ** 7:
            return number
        number *= 2


def glue_table(rounds):
    saved_native = stubs.install(curvedeck)
    saved_reference = stubs.install(reference)
    try:
        timers = []
        for name, function, statement, arguments in GLUE_CASES:
            native = make_timer(statement, getattr(curvedeck, function), arguments)
            interpreted = make_timer(statement, getattr(reference, function), arguments)
            check_same_result(function, arguments)
            number = calibrate(interpreted)
            timers.append((name, native, interpreted, number))
        best = dict((name, [float('inf'), float('inf')]) for name, _, _, _ in timers)
        for _ in range(rounds):
            for name, native, interpreted, number in timers:
                # Alternate, so that a burst of load elsewhere hits both.
                best[name][0] = min(best[name][0], native(number) / number)
                best[name][1] = min(best[name][1], interpreted(number) / number)
        shares = dict((name, stubs.stub_share_seconds(kind))
                      for name, kind in STUB_SHARES.items())
        empty = min(make_timer('pass', None, ())(100000) / 100000 for _ in range(rounds))
    finally:
        stubs.restore(curvedeck, saved_native)
        stubs.restore(reference, saved_reference)
    return [(name, best[name][0], best[name][1], shares.get(name)) for name, _, _, _ in timers], empty


def check_same_result(function, arguments):
    """The native and the interpreted calls give the same result on the
    stubs (so both do the whole work)."""
    results = []
    for module in (curvedeck, reference):
        try:
            results.append(('returned', getattr(module, function)(*arguments)))
        except TypeError:
            results.append(('TypeError', None))
    if results[0] != results[1]:
        raise SystemExit('native and interpreted disagree on %s%r: %r'
                         % (function, arguments, results))


def first_failure(runs):
    """Best (first, second) seconds of the binding failure, per mode."""
    best = {'native': [float('inf')] * 2, 'interpreted': [float('inf')] * 2}
    for _ in range(runs):
        for mode in ('native', 'interpreted'):
            output = subprocess.check_output([sys.executable, os.path.join(HERE, 'worker.py'),
                                              'first-failure', mode])
            first, second = [float(v) for v in output.split()]
            best[mode][0] = min(best[mode][0], first)
            best[mode][1] = min(best[mode][1], second)
    return best


def ns(seconds):
    return '%8.0f' % (seconds * 1e9)


def print_glue(rows, empty, first, rounds, runs):
    print('\nGlue: against stubs, ns per call (min of %d alternating rounds; an empty loop '
          'iteration costs %.0f ns)' % (rounds, empty * 1e9))
    print('  %-34s %8s %8s %6s %7s %9s %6s' % ('call', 'native', 'interp', 'ratio', 'goal',
                                             'stubs', 'glue'))
    success = None
    verdicts = []
    for name, native, interpreted, share in rows:
        ratio = native / interpreted
        if name.startswith('binding error'):
            goal = 'n/a'
        else:
            goal = 'met' if ratio <= CALL_GOAL else 'MISSED'
            verdicts.append((name, ratio, goal))
        share_text = glue_text = ''
        if share is not None:
            share_text = '%4.0f %3.0f%%' % (share * 1e9, 100 * share / native)
            glue_text = '%6.2f' % ((native - share) / (interpreted - share))
        print('  %-34s %s %s %6.2f %7s %9s %6s' % (name, ns(native), ns(interpreted), ratio,
                                                  goal, share_text, glue_text))
        if name == 'get_train_data(log, 10)':
            success = native
    repeated = dict((name, native) for name, native, _, _ in rows)['binding error, repeated']
    print('  %-34s %s %s %6.2f %7s' % ('binding error, first in a process',
                                       ns(first['native'][0]), ns(first['interpreted'][0]),
                                       first['native'][0] / first['interpreted'][0], 'n/a'))
    print('  stubs: their own operations timed alone (ns, share of the native call); glue: '
          'the ratio with the stubs taken off both sides')
    print('  first failure: one call timed in each of %d fresh processes, min; the second '
          'call there: native %.0f ns, interpreted %.0f ns'
          % (runs, first['native'][1] * 1e9, first['interpreted'][1] * 1e9))
    failure_ratio = repeated / success
    failure_goal = 'met' if failure_ratio <= FAILURE_GOAL else 'MISSED'
    print('  repeated binding failure / positional success, native: %.2f (goal <= %.1f: %s)'
          % (failure_ratio, FAILURE_GOAL, failure_goal))
    print('  goal for the calls: native <= %.1f x interpreted' % CALL_GOAL)
    return verdicts, (failure_ratio, failure_goal)


# --- end to end ------------------------------------------------------------------------

def write_logs(directory, rows):
    """A training log and a test log of `rows` sample lines each, with a
    header line, in the layout the readers expect."""
    rng = random.Random(rows)
    train_path = os.path.join(directory, 'net%d.train' % rows)
    test_path = os.path.join(directory, 'net%d.test' % rows)
    with open(train_path, 'w') as train, open(test_path, 'w') as test:
        train.write('NumIters,Seconds,LearningRate,loss\n')
        test.write('NumIters,Seconds,LearningRate,accuracy,loss\n')
        chunk_train = []
        chunk_test = []
        for i in range(rows):
            iteration = i * 10
            trend = 0.05 + 2.25 * math.exp(-iteration / 40000.0)
            loss = trend * (1 + 0.1 * (rng.random() - 0.5))
            rate = 0.01 * 0.1 ** (iteration * 3 // (rows * 10 + 1))
            chunk_train.append('%d,%.3f,%g,%.6f\n' % (iteration, iteration * 0.0105, rate, loss))
            chunk_test.append('%d,%.3f,%g,%.4f,%.6f\n' % (iteration, iteration * 0.0105, rate,
                                                          1 - trend / 2.5, loss * 1.05))
            if len(chunk_train) >= 10000:
                train.write(''.join(chunk_train))
                test.write(''.join(chunk_test))
                del chunk_train[:], chunk_test[:]
        train.write(''.join(chunk_train))
        test.write(''.join(chunk_test))
    return train_path, test_path


def run_picture(mode, train_log, test_log):
    env = dict(os.environ, MPLBACKEND='Agg')
    started = timeit.default_timer()
    worker = subprocess.Popen([sys.executable, os.path.join(HERE, 'worker.py'), 'picture',
                               mode, train_log, test_log], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    # pandas warns about the mixed types of the header row on big logs,
    # alike in both modes; the warnings are shown only if the run fails.
    output, errors = worker.communicate()
    process_seconds = timeit.default_timer() - started
    if worker.returncode != 0:
        raise SystemExit('the %s run failed:\n%s' % (mode, errors))
    seconds, peak = output.split()[-2:]
    return float(seconds), int(peak), process_seconds


def count_picture_instructions(mode, train_log, test_log):
    """Instructions of the call alone, counted by callgrind."""
    env = dict(os.environ, MPLBACKEND='Agg', CURVEDECK_BENCH_COLLECT='1')
    worker = subprocess.Popen(['valgrind', '--tool=callgrind', '--collect-atstart=no',
                               '--callgrind-out-file=/dev/null', sys.executable,
                               os.path.join(HERE, 'worker.py'), 'picture', mode, train_log,
                               test_log], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    _, errors = worker.communicate()
    match = re.search(r'Collected : (\d+)', errors)
    if worker.returncode != 0 or not match:
        raise SystemExit('callgrind run of %s failed:\n%s' % (mode, errors[-2000:]))
    return int(match.group(1))


def end_to_end(sizes, runs_for, count_instructions=False):
    directory = tempfile.mkdtemp(prefix='curvedeck-bench-')
    rows_out = []
    try:
        for rows in sizes:
            train_log, test_log = write_logs(directory, rows)
            best = {'native': [float('inf')] * 3, 'bare': [float('inf')] * 3}
            for _ in range(runs_for(rows)):
                for mode in ('native', 'bare'):
                    measured = run_picture(mode, train_log, test_log)
                    best[mode] = [min(old, new) for old, new in zip(best[mode], measured)]
            image = os.path.join(directory, os.path.basename(train_log) + '.jpg')
            if not os.path.isfile(image):
                raise SystemExit('no image was written for %d rows' % rows)
            if count_instructions and rows <= CALLGRIND_MAX_ROWS:
                pool = ThreadPool(2)
                counts = pool.map(lambda mode: count_picture_instructions(mode, train_log,
                                                                          test_log),
                                  ['native', 'bare'])
                pool.close()
                best['instructions'] = counts
            rows_out.append((rows, runs_for(rows), best))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return rows_out


def print_end_to_end(rows_out):
    print('\nEnd to end: show_logs on two generated logs of N rows each, Agg, scale 10; '
          'each run a fresh process (min over the runs)')
    print('  %9s %4s %9s %9s %6s %6s %10s %10s %6s %6s %9s %9s' % (
        'rows', 'runs', 'native s', 'bare s', 'ratio', 'goal', 'native MiB', 'bare MiB',
        'ratio', 'goal', 'proc nat', 'proc bare'))
    verdicts = []
    for rows, runs, best in rows_out:
        native, bare = best['native'], best['bare']
        time_ratio = native[0] / bare[0]
        memory_ratio = native[1] / bare[1]
        time_goal = 'met' if time_ratio <= TIME_GOAL else 'MISSED'
        memory_goal = 'met' if memory_ratio <= MEMORY_GOAL else 'MISSED'
        verdicts.append((rows, time_ratio, time_goal, memory_ratio, memory_goal))
        print('  %9d %4d %9.3f %9.3f %6.3f %6s %10.1f %10.1f %6.3f %6s %9.2f %9.2f' % (
            rows, runs, native[0], bare[0], time_ratio, time_goal, native[1] / 1024.0,
            bare[1] / 1024.0, memory_ratio, memory_goal, native[2], bare[2]))
    print('  goals: time <= %.2f x the bare calls, peak memory <= %.2f x; "proc": the whole '
          'process, imports included, seconds' % (TIME_GOAL, MEMORY_GOAL))
    counted = [(rows, best['instructions']) for rows, _, best in rows_out
               if 'instructions' in best]
    if counted:
        print('  instructions of the call, callgrind (steady to about 0.1%, unlike the wall times '
              'above; the collector and address-hashed containers vary a little):')
        for rows, (native, bare) in counted:
            print('  %9d  native %d, bare %d, ratio %.5f, difference %+d'
                  % (rows, native, bare, native / bare, native - bare))
    return verdicts


def main(argv):
    parser = argparse.ArgumentParser(description='Benchmark of log.curvedeck.')
    parser.add_argument('--quick', action='store_true', help='fewer rounds and sizes')
    parser.add_argument('--sizes', default=None,
                        help='comma-separated row counts (default 10000,100000,1000000)')
    parser.add_argument('--skip-end-to-end', action='store_true')
    parser.add_argument('--callgrind', action='store_true',
                        help='also count instructions with callgrind: where the native glue '
                             'spends them (bench/callgrind_report.py), and the end-to-end '
                             'calls up to %d rows' % CALLGRIND_MAX_ROWS)
    options = parser.parse_args(argv)
    rounds = 3 if options.quick else 9
    runs = 5 if options.quick else 25
    if options.sizes:
        sizes = [int(size) for size in options.sizes.split(',')]
    else:
        sizes = [10000] if options.quick else [10000, 100000, 1000000]

    print(machine_header())
    print('module: %s' % curvedeck.__file__)
    rows, empty = glue_table(rounds)
    first = first_failure(runs)
    call_verdicts, failure_verdict = print_glue(rows, empty, first, rounds, runs)
    picture_verdicts = []
    if not options.skip_end_to_end:
        if options.quick:
            runs_for = lambda n: 2  # noqa: E731
        else:
            runs_for = lambda n: 15 if n <= 10000 else 9 if n <= 100000 else 5  # noqa: E731
        picture_verdicts = print_end_to_end(end_to_end(sizes, runs_for, options.callgrind))
    missed = [name for name, _, goal in call_verdicts if goal != 'met']
    if failure_verdict[1] != 'met':
        missed.append('repeated failure')
    missed += ['%d rows: time' % rows for rows, _, goal, _, _ in picture_verdicts
               if goal != 'met']
    missed += ['%d rows: memory' % rows for rows, _, _, _, goal in picture_verdicts
               if goal != 'met']
    print('\ngoals missed: %s' % (', '.join(missed) if missed else 'none'))
    if options.callgrind:
        import callgrind_report
        sys.stdout.flush()
        callgrind_report.main([])
    elif any(name for name, _, goal in call_verdicts if goal != 'met'):
        print('(bench/run_bench.py --callgrind shows where the native calls spend their '
              'instructions)')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
