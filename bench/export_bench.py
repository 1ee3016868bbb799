"""Benchmark of the export command (make bench). Prints one table.

On a console log of --rows training displays (10 million unless told
otherwise; one loss a display and no learning rate, so a point a row;
kept under build/bench/): `python -m log export LOG --out FILE` end to end
in a fresh process, for each format, against what the same points cost
with pandas' own CSV writer: reading the log, then DataFrame.to_csv of the
whole table of points made at once (goal: CSV and JSON lines within 1.2x
of that). Rows per second are points written per second of the command.
Times are the best of --rounds runs.

    python bench/export_bench.py [--rows 10000000] [--rounds 1]
"""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FORMATS = ('.csv', '.jsonl', '.parquet')
DISPLAY = ('I1231 23:55:01.%06d 23888 solver.cpp:239] Iteration %d, loss = %.5g\n'
           'I1231 23:55:01.%06d 23888 solver.cpp:239]     Train net output #0: loss = %.5g '
           '(* 1 = %.5g loss)\n')
BLOCK = 100000


def bench_log(rows):
    directory = os.path.join(ROOT, 'build', 'bench')
    if not os.path.isdir(directory):
        os.makedirs(directory)
    path = os.path.join(directory, 'export-%d-rows.log' % rows)
    if os.path.exists(path):
        return path
    print('generating %s' % path)
    with open(path + '.partial', 'w') as out:
        out.write('I1231 23:55:00.000000 23888 solver.cpp:239] Solving LeNet\n')
        for start in range(0, rows, BLOCK):
            out.write(''.join(DISPLAY % (row % 1000000, row, 2.5 / (row + 1), row % 1000000,
                                         2.5 / (row + 1), 2.5 / (row + 1))
                              for row in range(start, min(rows, start + BLOCK))))
    os.rename(path + '.partial', path)
    return path


def child(path, out):
    """Runs in a fresh process: the log read, then pandas' CSV writer on its
    points at once; prints the seconds of each as JSON."""
    sys.path.insert(0, ROOT)
    import pandas  # noqa: F401 (imported before the clock starts, as the command does)
    from log.cli import run_paths
    from log.curves import points
    started = time.time()
    runs = run_paths.read_runs(run_paths.find_run_paths([path]), 'the last one is exported')
    read = time.time() - started
    frame = points.points_frame(runs)
    started = time.time()
    frame.to_csv(out, index=False)
    print(json.dumps({'read': read, 'to_csv': time.time() - started, 'points': len(frame)}))


def timed(command):
    started = time.time()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, cwd=ROOT,
                               env=dict(os.environ, PYTHONPATH=ROOT))
    out = process.communicate()[0]
    if process.returncode != 0:
        raise SystemExit('%s failed (status %d)' % (' '.join(command), process.returncode))
    return time.time() - started, out.decode('utf-8')


def main(argv=None):
    parser = argparse.ArgumentParser(description='Benchmark of the export command.')
    parser.add_argument('--rows', type=int, default=10 * 1000 * 1000,
                        help='training displays of the generated log (default 10 million)')
    parser.add_argument('--rounds', type=int, default=1, help='best of this many runs (default 1)')
    parser.add_argument('--quick', action='store_true', help='a quick look: a million rows')
    parser.add_argument('--child', nargs=2, metavar=('LOG', 'OUT'), help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.child:
        child(*arguments.child)
        return 0
    if arguments.quick:
        arguments.rows = 1000 * 1000
    path = bench_log(arguments.rows)
    out = os.path.join(os.path.dirname(path), 'export-bench')
    try:
        import pyarrow  # noqa: F401
        formats = FORMATS
    except ImportError:
        formats = FORMATS[:2]
    baselines, exports = [], dict((extension, []) for extension in formats)
    for _ in range(arguments.rounds):
        baselines.append(json.loads(timed([sys.executable, os.path.abspath(__file__), '--child',
                                           path, out + '-pandas.csv'])[1]))
        for extension in formats:
            exports[extension].append(timed([sys.executable, '-m', 'log', 'export', path,
                                             '--out', out + extension])[0])
    baseline = min(baselines, key=lambda times: times['read'] + times['to_csv'])
    limit = 1.2 * (baseline['read'] + baseline['to_csv'])
    count = baseline['points']
    print('Python %s; log %s: %d points' % (sys.version.split()[0], path, count))
    print('%-34s %-10s %-14s %s' % ('', 'seconds', 'points/s', 'goal'))
    print('%-34s %-10.2f %-14.0f' % ('read, then pandas to_csv at once',
                                     baseline['read'] + baseline['to_csv'],
                                     count / (baseline['read'] + baseline['to_csv'])))
    for extension in formats:
        seconds = min(exports[extension])
        goal = '' if extension == '.parquet' else '<= %.2f s: %s' % (
            limit, 'met' if seconds <= limit else 'MISSED')
        print('%-34s %-10.2f %-14.0f %s' % ('export --out %s' % extension, seconds,
                                            count / seconds, goal))
    for extension in formats:
        os.remove(out + extension)
    os.remove(out + '-pandas.csv')
    return 0


if __name__ == '__main__':
    sys.exit(main())
