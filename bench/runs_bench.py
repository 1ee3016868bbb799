"""Benchmark of the run-log reader (make bench). Prints one table of ratios.

On a generated console log (the line mix of a real log, repeated with
rising iterations; 1 GB unless --size-mb says otherwise, kept under
build/bench/ for the next run):
- runs.read throughput against `wc -l` on the same file (goal >= 0.5x) and
  against bench/regex_reader.py, the plain line-by-line regular-expression
  reader, on the same interpreter (goal >= 20x);
- the peak resident memory that runs.read adds to its process against the
  size of the tables it returns (goal: at most the tables + 64 MiB);
- the cost of a Follower.poll() that finds nothing new (goal < 1 ms).
Each measurement runs in a fresh process; times are the best of --rounds
(5): the reader runs on several cores, which other work on the machine slows.

    python bench/runs_bench.py [--size-mb 1024] [--regex-mb N] [--rounds 5] [--quick]
"""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import re
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The real console log the big logs are made of, where the real logs sit
# beside the checkout; on a clone without them, the demo's own console log.
REAL_SOURCE_LOG = os.path.join(ROOT, '..', 'shared', 'data', 'real', 'raw', 'four-outputs-midnight.log')
SOURCE_LOG = (REAL_SOURCE_LOG if os.path.exists(REAL_SOURCE_LOG)
              else os.path.join(ROOT, 'demo', 'run.log'))
MIB = 1 << 20


def generate(path, size):
    """A console log of at least `size` bytes: the source log's header once,
    then its training part again and again, iterations rising."""
    with open(SOURCE_LOG, 'rb') as source:
        text = source.read()
    solving = text.index(b'] Solving ')
    body_start = text.index(b'\n', solving) + 1
    head, body = text[:body_start], text[body_start:]
    if not body.endswith(b'\n'):
        body += b'\n'
    pieces = re.split(br'Iteration (\d+)', body)
    literals, iterations = pieces[0::2], [int(number) for number in pieces[1::2]]
    period = max(iterations) + 50
    temporary = path + '.partial'
    written = 0
    with open(temporary, 'wb') as out:
        out.write(head)
        written += len(head)
        repetition = 0
        while written < size:
            offset = period * repetition
            chunk = [literals[0]]
            for iteration, literal in zip(iterations, literals[1:]):
                chunk.append(b'Iteration %d' % (iteration + offset) if sys.version_info >= (3, 5)
                             else 'Iteration %d' % (iteration + offset))
                chunk.append(literal)
            data = b''.join(chunk)
            out.write(data)
            written += len(data)
            repetition += 1
    os.rename(temporary, path)


def bench_log(size_mb):
    directory = os.path.join(ROOT, 'build', 'bench')
    if not os.path.isdir(directory):
        os.makedirs(directory)
    path = os.path.join(directory, 'runs-%dMB.log' % size_mb)
    if not os.path.exists(path):
        print('generating %s' % path)
        generate(path, size_mb * MIB)
    return path


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def settle():
    """Waits (at most 5 s) until this process is idle: numpy's BLAS threads
    spin for a second or so after import, on the cores the reader's threads
    would use."""
    deadline = time.time() + 5
    while time.time() < deadline:
        before = os.times()
        time.sleep(0.2)
        after = os.times()
        busy = (after[0] + after[1]) - (before[0] + before[1])
        if busy < 0.01:
            return


def child(task, path):
    """Runs in a fresh process: one measurement, printed as JSON."""
    sys.path.insert(0, ROOT)
    sys.path.insert(0, HERE)
    import pandas  # noqa: F401 (loaded before the baseline is taken)
    from log import runs
    import regex_reader
    result = {}
    settle()
    if task == 'read':
        before = peak_kib()
        started = time.time()
        run = runs.read(path)
        result['seconds'] = time.time() - started
        result['added_kib'] = peak_kib() - before
        result['table_bytes'] = int(run.train.memory_usage(index=False).sum() +
                                    run.test.memory_usage(index=False).sum())
        result['rows'] = [len(run.train), len(run.test)]
    elif task == 'regex':
        started = time.time()
        train, test = regex_reader.read(path)
        result['seconds'] = time.time() - started
        result['rows'] = [len(train), len(test)]
    elif task == 'poll':
        follower = runs.Follower(path)
        follower.poll()
        polls = 2000
        started = time.time()
        for _ in range(polls):
            follower.poll()
        result['seconds'] = (time.time() - started) / polls
    print(json.dumps(result))


def measure(task, path, script=__file__):
    """The result a fresh interpreter prints for `task` on `path`: `script`
    run with --child (this bench's, or another's that shares these)."""
    output = subprocess.check_output([sys.executable, os.path.abspath(script), '--child', task, path])
    return json.loads(output.decode('utf-8').strip().splitlines()[-1])


def best(task, path, rounds, script=__file__):
    results = [measure(task, path, script) for _ in range(rounds)]
    return min(results, key=lambda result: result['seconds'])


def wc_seconds(path, rounds):
    times = []
    for _ in range(rounds):
        started = time.time()
        with open(os.devnull, 'wb') as devnull:
            subprocess.check_call(['wc', '-l', path], stdout=devnull)
        times.append(time.time() - started)
    return min(times)


def prefix_log(path, size_mb):
    """The first `size_mb` MiB of the log, cut at a line end, for the slow
    reference."""
    prefix = '%s.first-%dMB' % (path, size_mb)
    if not os.path.exists(prefix):
        with open(path, 'rb') as source:
            data = source.read(size_mb * MIB)
        with open(prefix, 'wb') as out:
            out.write(data[:data.rindex(b'\n') + 1])
    return prefix


def main(argv=None):
    parser = argparse.ArgumentParser(description='Benchmark of the run-log reader.')
    parser.add_argument('--size-mb', type=int, default=1024, help='size of the generated log (default 1024)')
    parser.add_argument('--regex-mb', type=int, default=None,
                        help='time the regular-expression reader on the first N MiB only '
                             '(default: the whole log)')
    parser.add_argument('--rounds', type=int, default=5, help='best of this many runs (default 5)')
    parser.add_argument('--quick', action='store_true', help='a quick look: a 64 MiB log, two rounds')
    parser.add_argument('--child', nargs=2, metavar=('TASK', 'LOG'), help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.child:
        child(*arguments.child)
        return 0
    if arguments.quick:
        arguments.size_mb, arguments.rounds = 64, 2
    path = bench_log(arguments.size_mb)
    size = os.path.getsize(path)
    wc_seconds(path, 1)  # into the page cache
    wc = wc_seconds(path, arguments.rounds)
    read = best('read', path, arguments.rounds)
    regex_path = path if arguments.regex_mb is None else prefix_log(path, arguments.regex_mb)
    regex = measure('regex', regex_path)
    poll = best('poll', path, 1)
    read_rate = size / read['seconds']
    wc_rate = size / wc
    regex_rate = os.path.getsize(regex_path) / regex['seconds']
    extra_mib = (read['added_kib'] * 1024 - read['table_bytes']) / MIB
    print('Python %s; log %s: %.0f MiB, %d training rows, %d test rows' % (
        sys.version.split()[0], path, size / MIB, read['rows'][0], read['rows'][1]))
    rows = [
        ('runs.read', '%.2f s, %.2f GB/s' % (read['seconds'], read_rate / 1e9), '', ''),
        ('wc -l', '%.2f s, %.2f GB/s' % (wc, wc_rate / 1e9), '%.2fx' % (read_rate / wc_rate), '>= 0.5x'),
        ('regex reader', '%.1f s, %.1f MB/s' % (regex['seconds'], regex_rate / 1e6),
         '%.1fx' % (read_rate / regex_rate), '>= 20x'),
        ('peak memory added', '%.1f MiB' % (read['added_kib'] / 1024),
         'tables %.1f MiB + %.1f MiB' % (read['table_bytes'] / MIB, extra_mib), '<= tables + 64 MiB'),
        ('idle poll', '%.1f us' % (poll['seconds'] * 1e6), '', '< 1000 us'),
    ]
    print('%-18s %-24s %-28s %s' % ('', 'measured', 'runs.read against it', 'goal'))
    for row in rows:
        print('%-18s %-24s %-28s %s' % row)
    met = (read_rate >= 0.5 * wc_rate and read_rate >= 20 * regex_rate and extra_mib <= 64 and
           poll['seconds'] < 1e-3)
    print('goals met' if met else 'GOALS MISSED')
    return 0 if met else 1


if __name__ == '__main__':
    sys.exit(main())
