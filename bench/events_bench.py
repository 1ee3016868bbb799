"""Benchmark of the event-file reader (make bench). Prints one table of ratios.

On a generated event file of simple_value scalars (four tags, each step of
each in turn; 1 GB unless --size-mb says otherwise, kept under build/bench/
for the next run), written by the tests' own framing writer
(tests/support/event_records.py):
- read_event_run throughput against `wc -l` on the same file (goal >= 0.5x);
- the peak resident memory that reading adds to its process against the
  arrays it returns (goal: at most the arrays + 64 MiB);
- where TensorBoard is installed (Python 3), on a 10 MB file of the same
  kind: against TensorBoard's Python loader, plugin_event_accumulator with
  every scalar kept (goal >= 100x), and, where its binary is installed,
  against its Rust data server (tensorboard-data-server with
  --samples-per-plugin scalars=all --reload once, timed to its "Finished
  load cycle" line) on the big file (goal >= 30x);
- `plot` of the big file end to end against the reader's time plus 1.2x
  the command on a 1 MB event file (goal: within it), as bench/plot_bench.py
  measures it for console logs.
Each measurement runs in a fresh process; times are the best of --rounds.

    python bench/events_bench.py [--size-mb 1024] [--rounds 3] [--quick]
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

import plot_bench  # the command timed end to end, shared
import runs_bench  # the children's measures and the wc -l time, shared

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1 << 20
TAGS = ['train/loss', 'train/lr_0', 'eval/top_1', 'eval/loss_']


def support():
    sys.path.insert(0, os.path.join(ROOT, 'tests'))
    sys.path.insert(0, ROOT)
    from support import event_records
    return event_records


def generate(path, size):
    """An event file of about `size` bytes: each step of every tag in turn."""
    event_records = support()
    from log import runlog
    record_size = 16 + 9 + 1 + 4 + 2 + 2 + 2 + len(TAGS[0]) + 5
    steps = max(1, size // (record_size * len(TAGS)))
    temporary = path + '.partial'
    with open(temporary, 'wb') as out:
        for block in event_records.scalar_file_records(TAGS, steps, crc=lambda data: runlog.crc32c(data, 'best')):
            out.write(block)
    os.rename(temporary, path)


def bench_file(size_mb):
    directory = os.path.join(ROOT, 'build', 'bench', 'events-%dMB' % size_mb)
    path = os.path.join(directory, 'events.out.tfevents.1700000000.bench')
    if not os.path.exists(path):
        if not os.path.isdir(directory):
            os.makedirs(directory)
        print('generating %s' % path)
        generate(path, size_mb * MIB)
    return directory, path


def plot_seconds(path, rounds):
    """The best wall time of `plot` on the big file and on a 1 MB one, taken
    in turns so that a spell of other work on the machine weighs on both."""
    _, small_path = bench_file(1)
    big, small = [], []
    for _ in range(rounds):
        for timings, source in ((big, path), (small, small_path)):
            seconds, _, _ = plot_bench.run_measured(
                plot_bench.plot_command(source, source + '.png'))
            timings.append(seconds)
    return min(big), min(small)


def peak_kib():
    """The peak resident memory of this process so far. Not ru_maxrss: on
    Linux a child starts with its parent's."""
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def child(task, directory):
    """Runs in a fresh process: one measurement, printed as JSON."""
    sys.path.insert(0, ROOT)
    import numpy  # noqa: F401 (loaded before the baseline is taken)
    from log.reader.event_files import read_event_run
    result = {}
    if task == 'read':
        before = peak_kib()
        started = time.time()
        run = read_event_run(directory)
        result['seconds'] = time.time() - started
        result['added_kib'] = peak_kib() - before
        result['array_bytes'] = sum(array.nbytes for series in run.series.values() for array in series)
        result['points'] = sum(len(series.steps) for series in run.series.values())
    elif task == 'tensorboard':
        from tensorboard.backend.event_processing import plugin_event_accumulator
        started = time.time()
        accumulator = plugin_event_accumulator.EventAccumulator(
            directory, size_guidance={'tensors': 0, 'scalars': 0}, purge_orphaned_data=True)
        accumulator.Reload()
        result['seconds'] = time.time() - started
        result['points'] = sum(len(accumulator.Tensors(tag)) for tag in accumulator.Tags()['tensors'])
    print(json.dumps(result))


def measure(task, directory):
    return runs_bench.measure(task, directory, __file__)


def best(task, directory, rounds):
    return runs_bench.best(task, directory, rounds, __file__)


def tensorboard_installed():
    try:
        import tensorboard  # noqa: F401
        return True
    except ImportError:
        return False


def data_server_binary():
    try:
        import tensorboard_data_server
        binary = tensorboard_data_server.server_binary()
    except (ImportError, AttributeError):
        return None
    return binary if binary and os.path.exists(binary) else None


def data_server_seconds(binary, directory, timeout=600):
    """The load time that TensorBoard's Rust data server reports for
    `directory`, read once, every scalar kept; None when it says nothing."""
    server = subprocess.Popen([binary, '--logdir', directory, '--reload', 'once', '--samples-per-plugin',
                               'scalars=all', '--host', '127.0.0.1', '--port', '0', '-v'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + timeout
    try:
        for line in iter(server.stdout.readline, b''):
            found = re.search(br'Finished load cycle \(([\d.]+)(s|ms|\xc2\xb5s)\)', line)
            if found:
                scale = {b's': 1.0, b'ms': 1e-3, b'\xc2\xb5s': 1e-6}[found.group(2)]
                return float(found.group(1)) * scale
            if time.time() > deadline:
                return None
        return None
    finally:
        server.kill()
        server.wait()



def main(argv=None):
    parser = argparse.ArgumentParser(description='Benchmark of the event-file reader.')
    parser.add_argument('--size-mb', type=int, default=1024, help='size of the generated file (default 1024)')
    parser.add_argument('--small-mb', type=int, default=10,
                        help="size of the file TensorBoard's Python loader reads (default 10)")
    parser.add_argument('--rounds', type=int, default=3, help='best of this many runs (default 3)')
    parser.add_argument('--quick', action='store_true', help='a quick look: a 100 MiB file, two rounds')
    parser.add_argument('--child', nargs=2, metavar=('TASK', 'DIRECTORY'), help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.child:
        child(*arguments.child)
        return 0
    if arguments.quick:
        arguments.size_mb, arguments.rounds = 100, 2
    directory, path = bench_file(arguments.size_mb)
    size = os.path.getsize(path)
    runs_bench.wc_seconds(path, 1)  # into the page cache
    wc = runs_bench.wc_seconds(path, arguments.rounds)
    read = best('read', directory, arguments.rounds)
    read_rate = size / read['seconds']
    wc_rate = size / wc
    extra_mib = (read['added_kib'] * 1024 - read['array_bytes']) / MIB
    print('Python %s; event file %s: %.0f MiB, %d points' % (
        sys.version.split()[0], path, size / MIB, read['points']))
    rows = [
        ('read_event_run', '%.2f s, %.2f GB/s' % (read['seconds'], read_rate / 1e9), '', ''),
        ('wc -l', '%.2f s, %.2f GB/s' % (wc, wc_rate / 1e9), '%.2fx' % (read_rate / wc_rate), '>= 0.5x'),
        ('peak memory added', '%.1f MiB' % (read['added_kib'] / 1024),
         'arrays %.1f MiB + %.1f MiB' % (read['array_bytes'] / MIB, extra_mib), '<= arrays + 64 MiB'),
    ]
    met = read_rate >= 0.5 * wc_rate and extra_mib <= 64
    if tensorboard_installed():
        small_directory, small_path = bench_file(arguments.small_mb)
        small_read = best('read', small_directory, arguments.rounds)
        python_loader = measure('tensorboard', small_directory)
        assert python_loader['points'] == small_read['points'], (python_loader, small_read)
        small_mb = os.path.getsize(small_path) / 1e6
        ratio = python_loader['seconds'] / small_read['seconds']
        rows.append(('TensorBoard Python', '%.1f s, %.1f MB/s (%.0f MB)' % (
            python_loader['seconds'], small_mb / python_loader['seconds'], small_mb),
            '%.0fx (ours %.3f s)' % (ratio, small_read['seconds']), '>= 100x'))
        met = met and ratio >= 100
        binary = data_server_binary()
        if binary:
            rust = data_server_seconds(binary, directory)
            if rust:
                rows.append(('TensorBoard Rust', '%.2f s, %.0f MB/s' % (rust, size / 1e6 / rust),
                             '%.1fx' % (rust / read['seconds']), '>= 30x'))
                met = met and rust >= 30 * read['seconds']
        else:
            rows.append(('TensorBoard Rust', 'not installed', '', ''))
    else:
        rows.append(('TensorBoard', 'not installed on this Python', '', ''))
    plot_big, plot_small = plot_seconds(path, arguments.rounds)
    allowed = read['seconds'] + 1.2 * plot_small
    rows.append(('plot, 1 MB file', '%.2f s' % plot_small, '', ''))
    rows.append(('plot, big file', '%.2f s' % plot_big, 'read + 1.2 x small: %.2f s' % allowed,
                 '<= read + 1.2 x small'))
    met = met and plot_big <= allowed
    print('%-20s %-32s %-30s %s' % ('', 'measured', 'read_event_run against it', 'goal'))
    for row in rows:
        print('%-20s %-32s %-30s %s' % row)
    print('goals met' if met else 'GOALS MISSED')
    return 0 if met else 1


if __name__ == '__main__':
    sys.exit(main())
