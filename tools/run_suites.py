"""Runs the test suite on each of the project's environments and ends with
a table of the runs:

    tools/run_suites.py [--jobs N] 2.7 3.13 ...

One suite at a time, its output as it comes; with --jobs N, N suites at
once (each suite runs its tests one after the other, so a machine of many
cores has room for several), each one's output printed whole, in the order
of the versions, once it has ended.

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


def suite_command(version, flags):
    """The command that runs the suite on one environment, and the path of
    its report (an old one removed)."""
    report = os.path.join(RESULTS, version + '.xml')
    if os.path.exists(report):
        os.remove(report)
    # The whole suite unless the flags name tests to run.
    named = [flag for flag in flags if os.path.exists(os.path.join(ROOT, flag.split('::')[0]))]
    command = [env_python(version), '-m', 'pytest'] + flags + ['--junitxml', report] + \
        ([] if named else ['tests'])
    return command, report


def run_suite(version, flags):
    """Runs the suite on one environment, its output as it comes; returns
    suite_result's."""
    command, report = suite_command(version, flags)
    print('== Python %s: %s' % (version, ' '.join(command)))
    sys.stdout.flush()
    started = time.time()
    status = subprocess.call(command, cwd=ROOT)
    return suite_result(version, report, status, time.time() - started)


class RunningSuite(object):
    """A suite started with its output going to a file of its own."""

    def __init__(self, version, flags):
        self.version = version
        command, self.report = suite_command(version, flags)
        self.output_path = os.path.join(RESULTS, version + '.out')
        self.heading = '== Python %s: %s\n' % (version, ' '.join(command))
        self.started = time.time()
        with open(self.output_path, 'wb') as output:
            self.process = subprocess.Popen(command, cwd=ROOT, stdout=output,
                                            stderr=subprocess.STDOUT)

    def result(self):
        """suite_result's once the suite has ended, else None."""
        status = self.process.poll()
        if status is None:
            return None
        return suite_result(self.version, self.report, status, time.time() - self.started)

    def print_output(self):
        sys.stdout.write(self.heading)
        sys.stdout.flush()
        with open(self.output_path, 'rb') as output:
            getattr(sys.stdout, 'buffer', sys.stdout).write(output.read())
        sys.stdout.flush()


def run_suites_at_once(versions, flags, jobs):
    """Runs the suites, `jobs` at a time; prints each one's output once it
    and every suite before it have ended. Returns their suite_result's in
    the order of the versions."""
    waiting = list(versions)
    running = []
    results = {}
    printed = 0
    while printed < len(versions):
        while waiting and len(running) < jobs:
            running.append(RunningSuite(waiting.pop(0), flags))
        for suite in list(running):
            result = suite.result()
            if result is not None:
                results[suite.version] = (suite, result)
                running.remove(suite)
        while printed < len(versions) and versions[printed] in results:
            results[versions[printed]][0].print_output()
            printed += 1
        time.sleep(0.5)
    return [results[version][1] for version in versions]


def suite_result(version, report, status, seconds):
    """(ok, the suite's table row, the number of tests skipped for want of
    the real logs) from its exit status and report."""
    python_version, pandas_version, matplotlib_version = package_versions(env_python(version))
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
    jobs = 1
    if argv[:1] == ['--jobs'] and len(argv) > 1 and argv[1].isdigit() and int(argv[1]) > 0:
        jobs, argv = int(argv[1]), argv[2:]
    if not argv or any(argument.startswith('-') for argument in argv):
        print('usage: tools/run_suites.py [--jobs N] X.Y [X.Y ...]', file=sys.stderr)
        return 2
    flags = shlex.split(os.environ.get('PYTEST_FLAGS', ''))
    if not os.path.isdir(RESULTS):
        os.makedirs(RESULTS)
    if jobs == 1:
        results = [run_suite(version, flags) for version in argv]
    else:
        results = run_suites_at_once(argv, flags, jobs)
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
