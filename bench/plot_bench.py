"""Benchmark of the curves command (make bench). Prints one table.

On the generated console log of bench/runs_bench.py (1 GB unless --size-mb
says otherwise, kept under build/bench/):
- `python -m log plot LOG --no-show --out x.png`, end to end in a fresh
  process, against the reader's own time on that log (runs.read) plus 1.2x
  the same command on a log of about 1,000 training rows cut from it: the
  drawing must not grow with the log;
- the peak resident memory of that command against that of a process that
  only reads the log with runs.read (goal: at most 1.5x);
- the CPU time of one poll of --watch on the idle log (goal < 1 ms): the
  poll the command's loop makes, through the reader's follower, measured
  over many polls in one process;
- a resumed run, the log twice over (its run resumed from its first
  iteration): the peak resident memory of `summary` and of `plot` on it
  against the tables runs.read returns (the replaced rows among them)
  and, as above, against a process that only reads it (goal: at most 1.5x
  each; against the tables, the interpreter's own ~100 MiB counts too, so
  that goal is for logs of a GB or more).
Times are the best of --rounds runs, the three taking turns.

    python bench/plot_bench.py [--size-mb 1024] [--rounds 3] [--quick]
"""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import runs_bench  # noqa: E402 (the generated log is shared with the reader's bench)

MIB = 1 << 20
SMALL_ROWS = 1000
IDLE_POLLS = 2000


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def child(task, path):
    """Runs in a fresh process: one measurement, printed as JSON."""
    sys.path.insert(0, ROOT)
    result = {}
    if task == 'read':
        import pandas  # noqa: F401 (imported before the clock starts, as the command does)
        from log import runs
        started = time.time()
        run = runs.read(path)
        result['seconds'] = time.time() - started
        result['rows'] = [len(run.train), 0 if run.test is None else len(run.test)]
        result['table_bytes'] = int(sum(table.memory_usage(deep=True).sum()
                                        for table in (run.train, run.test) if table is not None))
    elif task == 'poll':
        from log.cli import run_paths, watch
        watched = watch.start(run_paths.find_run_paths([path]))
        assert not watched.poll()
        started = cpu_seconds()
        for _ in range(IDLE_POLLS):
            if watched.poll():
                raise AssertionError('the idle log changed')
        result['seconds'] = (cpu_seconds() - started) / IDLE_POLLS
    print(json.dumps(result))


def run_measured(command):
    """Runs a command; (wall seconds, peak resident KiB, stdout)."""
    started = time.time()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, cwd=ROOT,
                               env=dict(os.environ, PYTHONPATH=ROOT, MPLBACKEND='Agg'))
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.time() - started
    process.returncode = status
    if status != 0:
        raise SystemExit('%s failed (status %d)' % (' '.join(command), status))
    return seconds, usage.ru_maxrss, out.decode('utf-8')


def measure_child(task, path):
    seconds, peak_kib, out = run_measured([sys.executable, os.path.abspath(__file__), '--child',
                                           task, path])
    result = json.loads(out.strip().splitlines()[-1])
    result['peak_kib'] = peak_kib
    return result


def plot_command(path, image):
    return [sys.executable, '-m', 'log', 'plot', path, '--no-show', '--out', image]


def small_log(path, rows):
    """The first part of the log, cut at a line end, holding about `rows`
    training rows (the log's rows are evenly spread)."""
    small = '%s.first-%d-rows' % (path, SMALL_ROWS)
    if not os.path.exists(small):
        size = os.path.getsize(path)
        with open(path, 'rb') as source:
            data = source.read(int(size * SMALL_ROWS / rows) + 4096)
        with open(small, 'wb') as out:
            out.write(data[:data.rindex(b'\n') + 1])
    return small


def best(measurements):
    return min(measurements, key=lambda measurement: measurement[0])


def resumed_log(path):
    """The log twice over, beside it: a run resumed from its first iteration."""
    resumed = path + '.twice'
    if not os.path.exists(resumed):
        with open(resumed + '.partial', 'wb') as out:
            for _ in range(2):
                with open(path, 'rb') as source:
                    while True:
                        data = source.read(64 * MIB)
                        if not data:
                            break
                        out.write(data)
        os.rename(resumed + '.partial', resumed)
    return resumed


def summary_command(path):
    return [sys.executable, '-m', 'log', 'summary', path]


def measure_resumed(path, image):
    """The rows of the resumed run's table: (name, peak MiB, against the
    tables, against the read, met)."""
    resumed = resumed_log(path)
    read = measure_child('read', resumed)
    tables_kib = read['table_bytes'] / 1024.0
    rows = [('resumed: read', read['peak_kib'])]
    rows.append(('resumed: summary', run_measured(summary_command(resumed))[1]))
    rows.append(('resumed: plot', run_measured(plot_command(resumed, image))[1]))
    print('resumed run %s: %.0f MiB, tables %.1f MiB' % (resumed, os.path.getsize(resumed) / MIB,
                                                          tables_kib / 1024))
    return [(name, peak_kib / 1024.0, peak_kib / tables_kib, peak_kib / read['peak_kib'],
             peak_kib <= 1.5 * read['peak_kib']) for name, peak_kib in rows]


def main(argv=None):
    parser = argparse.ArgumentParser(description='Benchmark of the curves command.')
    parser.add_argument('--size-mb', type=int, default=1024,
                        help='size of the generated console log (default 1024)')
    parser.add_argument('--rounds', type=int, default=3, help='best of this many runs (default 3)')
    parser.add_argument('--quick', action='store_true',
                        help='a quick look: a 64 MiB log and one run of each')
    parser.add_argument('--child', nargs=2, metavar=('TASK', 'LOG'), help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.child:
        child(*arguments.child)
        return 0
    if arguments.quick:
        arguments.size_mb, arguments.rounds = 64, 1
    path = runs_bench.bench_log(arguments.size_mb)
    image = os.path.join(os.path.dirname(path), 'plot-bench.png')
    first_read = measure_child('read', path)
    small = small_log(path, first_read['rows'][0])
    small_rows = measure_child('read', small)['rows']
    # The three measurements take turns, round after round, so that a
    # change in the machine's load weighs on all of them alike.
    reads, plots_small, plots_big = [first_read], [], []
    for _ in range(arguments.rounds):
        reads.append(measure_child('read', path))
        plots_small.append(run_measured(plot_command(small, image)))
        plots_big.append(run_measured(plot_command(path, image)))
    read = min(reads, key=lambda result: result['seconds'])
    plot_small, plot_big = best(plots_small), best(plots_big)
    poll = measure_child('poll', path)
    resumed_rows = measure_resumed(path, image)

    time_limit = read['seconds'] + 1.2 * plot_small[0]
    memory_limit = 1.5 * read['peak_kib']
    print('Python %s; log %s: %.0f MiB, %d training rows, %d test rows; small log: %d training '
          'rows' % (sys.version.split()[0], path, os.path.getsize(path) / MIB, read['rows'][0],
                    read['rows'][1], small_rows[0]))
    rows = [
        ('runs.read', '%.2f s' % read['seconds'], 'peak %.0f MiB' % (read['peak_kib'] / 1024), ''),
        ('plot, small log', '%.2f s' % plot_small[0],
         'peak %.0f MiB' % (plot_small[1] / 1024), ''),
        ('plot, big log', '%.2f s' % plot_big[0], '<= %.2f s (read + 1.2 x small)' % time_limit,
         'met' if plot_big[0] <= time_limit else 'MISSED'),
        ('plot peak memory', '%.0f MiB' % (plot_big[1] / 1024),
         '<= %.0f MiB (1.5 x read)' % (memory_limit / 1024),
         'met' if plot_big[1] <= memory_limit else 'MISSED'),
        ('--watch idle poll', '%.1f us CPU' % (poll['seconds'] * 1e6), '< 1000 us',
         'met' if poll['seconds'] < 1e-3 else 'MISSED'),
    ]
    print('%-18s %-14s %-36s %s' % ('', 'measured', 'goal', ''))
    for row in rows:
        print('%-18s %-14s %-36s %s' % row)
    print('%-18s %-14s %-14s %-21s %s' % ('', 'peak', 'x tables', 'x read (<= 1.5x)', ''))
    for name, peak_mib, against_tables, against_read, resumed_met in resumed_rows:
        print('%-18s %-14s %-14s %-21s %s' % (name, '%.0f MiB' % peak_mib, '%.2fx' % against_tables,
                                              '%.2fx' % against_read, 'met' if resumed_met else 'MISSED'))
    met = (plot_big[0] <= time_limit and plot_big[1] <= memory_limit and poll['seconds'] < 1e-3 and
           all(row[-1] for row in resumed_rows))
    print('goals met' if met else 'GOALS MISSED')
    return 0 if met else 1


if __name__ == '__main__':
    sys.exit(main())
