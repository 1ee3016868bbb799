"""Runs the test suite on each of the project's environments in turn and
ends with a table of the runs:

    tools/run_suites.py 2.7 3.13 ...

Each version's suite runs under .envs/X.Y/bin/python with the options in
$PYTEST_FLAGS (the whole of tests/ unless they name files or tests); the counts come from its JUnit XML report in
build/test-results/. Where the real logs are not beside the checkout (a
clone of the repository alone), a line after the table says how many tests
each run skipped for want of them. Exit status 1 when any run failed, or
ended without a report."""
from __future__ import absolute_import, division, print_function

import os
import shlex
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(ROOT, 'build', 'test-results')
# The reason every test that needs the real logs gives when they are missing
# (support.REAL_LOGS_MISSING begins with it).
REAL_LOGS_REASON = 'real logs:'

VERSIONS_CODE = '''
import platform, matplotlib, pandas
print(platform.python_version())
print(pandas.__version__)
print(matplotlib.__version__)
'''


def env_python(version):
    return os.path.join(ROOT, '.envs', version, 'bin', 'python')


def package_versions(python):
    """(Python, pandas, matplotlib) versions of an environment; question
    marks for an environment that cannot say (its row still shows the run)."""
    try:
        output = subprocess.check_output([python, '-c', VERSIONS_CODE], cwd=ROOT)
    except (OSError, subprocess.CalledProcessError):
        return ('?', '?', '?')
    return tuple(output.decode('ascii').split())


def counts(report):
    """(passed, failed, skipped, skipped for want of the real logs) from a
    JUnit XML report; errors count as failures. pytest 4 writes one
    <testsuite> as the root, later versions wrap it in <testsuites>."""
    root = ElementTree.parse(report).getroot()
    suites = [root] if root.tag == 'testsuite' else root.findall('testsuite')
    total = failed = skipped = 0
    for suite in suites:
        total += int(suite.get('tests'))
        failed += int(suite.get('failures')) + int(suite.get('errors'))
        skipped += int(suite.get('skipped', 0))
    without_real_logs = sum(1 for suite in suites for case in suite.iter('testcase')
                            for skip in case.findall('skipped')
                            if skip.get('message', '').startswith(REAL_LOGS_REASON))
    return total - failed - skipped, failed, skipped, without_real_logs


def run_suite(version, flags):
    """Runs the suite on one environment; returns (ok, its table row, the
    number of tests skipped for want of the real logs)."""
    python = env_python(version)
    report = os.path.join(RESULTS, version + '.xml')
    if os.path.exists(report):
        os.remove(report)
    # The whole suite unless the flags name tests to run.
    named = [flag for flag in flags if os.path.exists(os.path.join(ROOT, flag.split('::')[0]))]
    command = [python, '-m', 'pytest'] + flags + ['--junitxml', report] + ([] if named else ['tests'])
    print('== Python %s: %s' % (version, ' '.join(command)))
    sys.stdout.flush()
    started = time.time()
    status = subprocess.call(command, cwd=ROOT)
    seconds = time.time() - started
    python_version, pandas_version, matplotlib_version = package_versions(python)
    if os.path.exists(report):
        passed, failed, skipped, without_real_logs = counts(report)
    else:
        passed, failed, skipped, without_real_logs = 0, 'no report', 0, 0
    ok = status == 0 and failed == 0
    return (ok, ['CPython ' + python_version, pandas_version, matplotlib_version,
                 str(passed), str(failed), str(skipped), '%.1f' % seconds], without_real_logs)


def print_table(rows):
    header = ['interpreter', 'pandas', 'matplotlib', 'passed', 'failed', 'skipped', 'seconds']
    table = [header] + rows
    widths = [max(len(row[column]) for row in table) for column in range(len(header))]
    # Names left-aligned, numbers right-aligned.
    numeric = set(range(3, len(header)))
    for row in table:
        cells = [cell.rjust(width) if column in numeric else cell.ljust(width)
                 for column, (cell, width) in enumerate(zip(row, widths))]
        print('  '.join(cells).rstrip())


def print_real_logs_line(versions, results):
    """One line after the table when runs skipped tests for want of the real
    logs: the count once if every run skipped as many, else per run."""
    skips = [without_real_logs for _, _, without_real_logs in results]
    if not any(skips):
        return
    if len(set(skips)) == 1:
        print('real logs: not found beside the checkout, %d tests skipped' % skips[0])
    else:
        print('real logs: not found beside the checkout, tests skipped: %s' % ', '.join(
            'Python %s %d' % (version, count) for version, count in zip(versions, skips)))


def main(argv):
    if not argv or any(argument.startswith('-') for argument in argv):
        print('usage: tools/run_suites.py X.Y [X.Y ...]', file=sys.stderr)
        return 2
    flags = shlex.split(os.environ.get('PYTEST_FLAGS', ''))
    if not os.path.isdir(RESULTS):
        os.makedirs(RESULTS)
    results = [run_suite(version, flags) for version in argv]
    print()
    print_table([row for _, row, _ in results])
    print_real_logs_line(argv, results)
    failed = [version for version, (ok, _, _) in zip(argv, results) if not ok]
    if failed:
        print('failed on Python %s' % ', '.join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
