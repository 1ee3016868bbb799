"""Benchmark of serve, the live page of runs (make bench). Prints one table.

Every serve here runs as `python -m log serve LOG --reload 1` (a poll a
second), its modules read from the bytecode that a first serve made (as
an installed serve that ran before has it), watched from outside: its
CPU time from /proc/PID/stat (utime + stime), its resident memory from
/proc/PID/status (VmRSS).
- The start: a console log of 1 GiB (--size-mb), a display every half
  second of a clock that rises, made into a temporary directory with the
  lines of tests/support/console_logs.py. The reader alone is the first
  Follower.poll() of that log in a fresh interpreter, its imports done
  before the clock starts (serve's WatchedRun reads through the
  Follower), best of --rounds. Against it, from the start of the serve
  process to the first render of its page in headless Chromium: the
  page's own performance.timeOrigin + firstRender (the end of Plotly's
  first newPlot), less the wall-clock time the process was started at;
  the page is asked for as soon as serve prints its address. Beside it,
  from the same start: when Plotly's script had run (a hook in the page
  notes when the script sets window.Plotly) and when the page's last byte
  came (its data, written once the first poll is done). Three times,
  serve started again on the same port each time: in a new browser, which
  has run none of the page's scripts; in the same tab (a page reloaded);
  in a new window, whose renderer process finds the scripts compiled in
  the browser's cache alone. Target: the reader's time + 1 s.
- An update: one display appended to that log with its page open; from
  the append to the page's data version changing, as the page notes it
  (Date.now() checked every 2 ms in the page, which runs once the
  update's message has been taken and drawn), median and max over
  --appends appends spread over the poll's phase. Target: the poll
  interval (1 s) + 200 ms.
- Idle: the same serve with 10 tabs of one browser open on it and
  nothing changing, CPU seconds over --idle-seconds wall seconds.
  Target: under 1% of a core.
- Load: 50 pages (support/serve_load.py, aiohttp's client) on a growing
  console log of 20,000 displays, each page loading the page once, then
  following the stream and asking for a zoomed window every tick; a
  display appended every half poll, for --load-seconds (120). Targets: no
  request failing; a poll's version reaching the last page within two
  polls of reaching the first, and every page holding each appended row
  within two polls of its append; the server's resident memory flat in
  the second half (at most 5% above what it was at half time).
Exit 0 unless something failed to run: a bench reports, it does not fail.

Python 3 with aiohttp, plotly, selenium and Debian's chromium and
chromedriver (tools/system-packages.sh chromium chromedriver).

    python bench/serve_bench.py [--size-mb 1024] [--rounds 3] [--appends 10]
        [--idle-seconds 30] [--load-seconds 120] [--quick]
"""
from __future__ import absolute_import, division, print_function

import argparse
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, 'tests'))

MIB = 1 << 20
RELOAD_SECONDS = 1.0
# What serve may add to the reader's time before its page is drawn.
START_ALLOWANCE_SECONDS = 1.0
UPDATE_ALLOWANCE_SECONDS = 0.2
# Ten open pages, in one browser (each page's stream a WebSocket, which
# the browser does not count among its six connections to a server).
IDLE_BROWSERS = 1
TABS_PER_BROWSER = 10
IDLE_CPU_SHARE = 0.01
LOAD_PAGES = 50
LOAD_DISPLAYS = 20000
RSS_GROWTH = 0.05
# The clock of the generated logs: a display every half second, 20
# iterations apart, a test pass every 50 displays.
LOG_START = datetime.datetime(2024, 12, 30, 22, 0, 0)
DISPLAY_SECONDS = 0.5
DISPLAY_ITERATIONS = 20
TEST_EVERY = 50
OUTPUTS = ('loss_c', 'loss_f', 'accuracy_c', 'accuracy_f')
DISPLAYS_PER_WRITE = 1000
# The page notes when its data version moves past the one given.
VERSION_CHANGE_SCRIPT = '''
    var seen = arguments[0];
    var done = arguments[arguments.length - 1];
    var timer = setInterval(function () {
      if (window.curvedeckReport.version() !== seen) {
        clearInterval(timer);
        done(Date.now());
      }
    }, 2);'''
# Run in the page before its own scripts: notes when Plotly's script, run
# to its end, sets window.Plotly.
PLOTLY_READY_HOOK = '''
    (function () {
      var plotly;
      Object.defineProperty(window, 'Plotly', {
        configurable: true,
        get: function () { return plotly; },
        set: function (value) { plotly = value; window.curvedeckPlotlyReady = performance.now(); }
      });
    }());'''
RENDERED_SCRIPT = ('return !!(window.curvedeckReport && window.curvedeckReport.firstRender && '
                   'window.curvedeckReport.source && '
                   'window.curvedeckReport.source.readyState === 1)')


def display_text(display):
    """The lines of one display: a test pass every TEST_EVERY displays, then
    the training outputs with the learning rate; values falling with a
    little noise."""
    from support import console_logs
    moment = LOG_START + datetime.timedelta(seconds=DISPLAY_SECONDS * display)
    stamp = moment.strftime('%m%d %H:%M:%S.%f')
    iteration = DISPLAY_ITERATIONS * display
    value = 2.5 / (1.0 + display / 1000.0) * (0.95 + display * 7919 % 1000 / 10000.0)
    text = ''
    if display % TEST_EVERY == 0:
        text += console_logs.net_test_block(
            stamp, iteration, [(name, '%.6g' % (1.1 * value)) for name in OUTPUTS])
    text += console_logs.train_block(
        stamp, iteration, [(name, '%.6g' % value) for name in OUTPUTS], lr='0.01', new_form=True)
    return text.encode('ascii')


def console_log_chunks():
    """The bytes of a console log without end: its start line, then chunks
    of DISPLAYS_PER_WRITE displays."""
    from support import console_logs
    yield console_logs.solving(LOG_START.strftime('%m%d %H:%M:%S.%f')).encode('ascii')
    first = 0
    while True:
        yield b''.join(display_text(display)
                       for display in range(first, first + DISPLAYS_PER_WRITE))
        first += DISPLAYS_PER_WRITE


def write_console_log(path, size):
    """A console log of at least `size` bytes; the number of displays in it."""
    written = 0
    chunks = 0
    with open(path, 'wb') as log_file:
        for chunk in console_log_chunks():
            written += log_file.write(chunk)
            chunks += 1
            if written >= size:
                break
    return (chunks - 1) * DISPLAYS_PER_WRITE


def write_displays(path, displays):
    """A console log of `displays` displays (a multiple of DISPLAYS_PER_WRITE)."""
    with open(path, 'wb') as log_file:
        for chunk, _ in zip(console_log_chunks(), range(1 + displays // DISPLAYS_PER_WRITE)):
            log_file.write(chunk)
    return displays


def append_display(path, display):
    """Appends one display; its iteration."""
    with open(path, 'ab') as log_file:
        log_file.write(display_text(display))
    return DISPLAY_ITERATIONS * display


def child_reader_seconds(path):
    """In a fresh interpreter: the first poll of a Follower of the log, as
    serve's first poll reads it, printed as JSON."""
    import pandas  # noqa: F401 (imported before the clock starts)
    from log import reader
    started = time.time()
    follower = reader.Follower(path)
    update = follower.poll()
    print(json.dumps({'seconds': time.time() - started, 'rows': len(update.train)}))


def reader_seconds(path, rounds):
    """The best of `rounds` fresh interpreters' reading of the log."""
    results = []
    for _ in range(rounds):
        output = subprocess.check_output([sys.executable, os.path.abspath(__file__),
                                          '--child-reader', path], cwd=ROOT)
        results.append(json.loads(output.decode('utf-8').strip().splitlines()[-1]))
    return min(results, key=lambda result: result['seconds'])


class Served(object):
    """A serve process of one log on `port` (0: any free one), polling every
    RELOAD_SECONDS; `started`: the wall-clock time it was started at. Its
    standard error goes to a file, read when it fails."""

    def __init__(self, log_path, port, errors_path, env):
        self.errors_path = errors_path
        self.errors = open(errors_path, 'wb')
        self.started = time.time()
        self.process = subprocess.Popen(
            [sys.executable, '-m', 'log', 'serve', log_path, '--port', str(port),
             '--reload', '%g' % RELOAD_SECONDS], cwd=ROOT, env=env, stdout=subprocess.PIPE,
            stderr=self.errors)
        self.url = self.process.stdout.readline().decode('utf-8').strip()
        if not self.url.startswith('http://'):
            self.stop()
            raise RuntimeError('serve printed no address: %s' % self.error_text())

    def error_text(self):
        with open(self.errors_path, 'rb') as errors:
            return errors.read().decode('utf-8', 'replace').strip()

    def cpu_seconds(self):
        with open('/proc/%d/stat' % self.process.pid) as stat:
            # The fields after the command's name, which may hold spaces:
            # the state first, utime and stime 12th and 13th.
            fields = stat.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / float(os.sysconf('SC_CLK_TCK'))

    def rss_mib(self):
        with open('/proc/%d/status' % self.process.pid) as status:
            for line in status:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1]) / 1024.0
        raise RuntimeError('no VmRSS for process %d' % self.process.pid)

    def stop(self):
        """Ctrl-C, as a person ends it; an error unless it ends with 0."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = 'killed'
        self.process.stdout.close()
        self.errors.close()
        if status != 0:
            raise RuntimeError('serve ended with %s: %s' % (status, self.error_text()))


def open_page(driver, url, timeout=120.0):
    """Opens the served page in the current tab and waits until it has drawn
    and its stream is open."""
    driver.get(url)
    deadline = time.time() + timeout
    while not driver.execute_script(RENDERED_SCRIPT):
        if time.time() > deadline:
            raise RuntimeError('the page of %s did not render within %g s: %s'
                               % (url, timeout, driver.get_log('browser')))
        time.sleep(0.01)


def start_to_render_seconds(driver, served):
    """From the start of the serve to its page's first render in the
    current tab, the page asked for as soon as serve printed its address;
    with, from the same start, when Plotly's script had run and when the
    page's last byte (its data, after the first poll) had come: {'render',
    'plotly', 'data'}, in seconds."""
    hook = driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                  {'source': PLOTLY_READY_HOOK})
    try:
        open_page(driver, served.url)
    finally:
        driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                               {'identifier': hook['identifier']})
    times_ms = driver.execute_script(
        'var navigation = performance.getEntriesByType("navigation")[0];'
        'return [window.curvedeckReport.firstRender, window.curvedeckPlotlyReady, '
        'navigation.responseEnd].map(function (ms) {'
        '  return ms === undefined ? null : performance.timeOrigin + ms; });')
    return dict((name, None if ms is None else ms / 1000.0 - served.started)
                for name, ms in zip(('render', 'plotly', 'data'), times_ms))


def move_to_new_window(driver):
    """Closes the browser's window for a new one, which runs in a renderer
    process of its own: what it has of the page's scripts is what the
    browser's caches keep."""
    old_window = driver.current_window_handle
    driver.switch_to.new_window('window')
    new_window = driver.current_window_handle
    driver.switch_to.window(old_window)
    driver.close()
    driver.switch_to.window(new_window)


def update_latencies(driver, log_path, first_display, appends):
    """From each append of a display to the open page's data version
    changing, in seconds; the appends come at phases of the poll spread by
    the golden ratio."""
    latencies = []
    for index in range(appends):
        time.sleep(RELOAD_SECONDS * (0.5 + (index * 0.618034) % 1.0))
        version = driver.execute_script('return window.curvedeckReport.version()')
        appended_at = time.time()
        append_display(log_path, first_display + index)
        changed_ms = driver.execute_async_script(VERSION_CHANGE_SCRIPT, version)
        latencies.append(changed_ms / 1000.0 - appended_at)
    return latencies


def show_pages(driver, url, tabs):
    """Opens the page in the browser's current tab unless it shows it, then
    in new tabs until the browser has `tabs`."""
    if not driver.execute_script(RENDERED_SCRIPT):
        open_page(driver, url)
    while len(driver.window_handles) < tabs:
        driver.switch_to.new_window('tab')
        open_page(driver, url)


def idle_cpu_share(driver, served, seconds):
    """The served process's CPU seconds per wall second with
    TABS_PER_BROWSER tabs of its page open in the browser and in each of
    IDLE_BROWSERS - 1 more, and no log changing."""
    from support import browser
    browsers = [driver]
    try:
        for _ in range(IDLE_BROWSERS - 1):
            browsers.append(browser.start_chromium(local_server=True))
        for each in browsers:
            show_pages(each, served.url, TABS_PER_BROWSER)
        time.sleep(2 * RELOAD_SECONDS)
        cpu_before, wall_before = served.cpu_seconds(), time.time()
        time.sleep(seconds)
        cpu_after, wall_after = served.cpu_seconds(), time.time()
        for each in browsers:
            for handle in each.window_handles:
                each.switch_to.window(handle)
                if not each.execute_script(RENDERED_SCRIPT):
                    raise RuntimeError('a tab lost its stream while idle')
    finally:
        for other in browsers[1:]:
            other.quit()
    return (cpu_after - cpu_before) / (wall_after - wall_before)


def iterations_of_versions(first_events):
    """The last iteration each version of the page's data holds, from the
    events a page was sent: the largest x on the iterations clock among
    the lines a message carries."""
    import numpy
    from log.drawing import report
    last_iterations = {}
    for version, kind, data_text in first_events:
        payload = json.loads(data_text)
        lines = [line for panel in payload['panels'] for line in panel['lines']]
        highest = [numpy.max(report.embedded_array(payload, line['points']['iters']['x']))
                   for line in lines if 'iters' in line['points']]
        if highest:
            last_iterations[version] = max(highest)
    return last_iterations


def load_figures(load, appended):
    """(worst spread of one version's arrival over the pages, worst time from
    an append to the last page holding it, in seconds): for the appends
    after every stream had opened, each page's first arrival of the first
    version that holds the appended iteration. Infinite when a page never
    got it."""
    never = float('inf')
    opened_at = load.all_open_at()
    if opened_at is None:
        return never, never
    last_iterations = sorted(iterations_of_versions(load.first_events).items())
    arrival_of = [dict(reversed(arrivals)) for arrivals in load.arrivals]
    shared_versions = set.intersection(*[set(arrivals) for arrivals in arrival_of])
    spreads = [max(arrivals[version] for arrivals in arrival_of) -
               min(arrivals[version] for arrivals in arrival_of) for version in shared_versions]
    delays = []
    for appended_at, iteration in appended:
        if appended_at < opened_at:
            continue
        holding = [version for version, last in last_iterations if last >= iteration] or [never]
        reached = [min([at for version, at in arrivals.items() if version >= holding[0]] or
                       [never]) for arrivals in arrival_of]
        delays.append(max(reached) - appended_at)
    return max(spreads or [never]), max(delays or [never])


def run_load(directory, seconds, env):
    """LOAD_PAGES pages on a serve of a growing log for `seconds`: (the Load,
    the (time, iteration) of each append, the (seconds since the start,
    RSS in MiB) samples)."""
    from support import serve_load
    log_path = os.path.join(directory, 'growing.log')
    displays = write_displays(log_path, LOAD_DISPLAYS)
    served = Served(log_path, 0, os.path.join(directory, 'load-serve.err'), env)
    appended = []
    rss_samples = []
    next_display = [displays]

    def grow():
        iteration = append_display(log_path, next_display[0])
        appended.append((time.time(), iteration))
        next_display[0] += 1
        rss_samples.append((time.time() - started, served.rss_mib()))
        return iteration

    try:
        started = time.time()
        load = serve_load.run_load(served.url, LOAD_PAGES, seconds, RELOAD_SECONDS / 2, grow,
                                   as_pages=True, keep_first_events=True)
    finally:
        served.stop()
    return load, appended, rss_samples


def rss_at(samples, seconds):
    """The sample nearest `seconds` after the start."""
    return min(samples, key=lambda sample: abs(sample[0] - seconds))[1]


def verdict(passed):
    return 'pass' if passed else 'FAIL'


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--size-mb', type=int, default=1024,
                        help='the size of the log served at the start (default 1024)')
    parser.add_argument('--rounds', type=int, default=3,
                        help="the reader's time is the best of this many (default 3)")
    parser.add_argument('--appends', type=int, default=10,
                        help='the appends whose latency is measured (default 10)')
    parser.add_argument('--idle-seconds', type=float, default=30.0,
                        help='how long the idle CPU is measured over (default 30)')
    parser.add_argument('--load-seconds', type=float, default=120.0,
                        help='how long the 50 pages load the server (default 120)')
    parser.add_argument('--quick', action='store_true',
                        help='a quick look: a 48 MiB log, one round, 4 appends, 5 s idle, '
                             '20 s of load')
    parser.add_argument('--child-reader', metavar='LOG', help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.child_reader:
        child_reader_seconds(arguments.child_reader)
        return 0
    if arguments.quick:
        arguments.size_mb, arguments.rounds, arguments.appends = 48, 1, 4
        arguments.idle_seconds, arguments.load_seconds = 5.0, 20.0
    if sys.version_info[0] < 3:
        print('serve_bench: serve is Python 3 only; nothing measured')
        return 0
    from support import browser
    missing = browser.missing_browser()
    if missing:
        print('serve_bench: %s; nothing measured' % missing)
        return 0
    try:
        import aiohttp  # noqa: F401 (only whether it is there)
    except ImportError:
        print('serve_bench: aiohttp is not installed; nothing measured')
        return 0
    directory = tempfile.mkdtemp(prefix='serve-bench-')
    try:
        rows = measure(directory, arguments)
    finally:
        shutil.rmtree(directory)
    print_table(rows)
    return 0


def serve_environment(directory, log_path):
    """The environment of every serve here: its modules read from bytecode
    that a first serve, not measured, made in the bench's directory, as an
    installed serve that has run before has it. Where
    PYTHONDONTWRITEBYTECODE is set, each serve of the checkout would
    otherwise compile the project's modules again, a twentieth of a second
    of its start; the checkout itself gets no file."""
    import urllib.request
    env = dict(os.environ, PYTHONPYCACHEPREFIX=os.path.join(directory, 'bytecode'))
    env.pop('PYTHONDONTWRITEBYTECODE', None)
    served = Served(log_path, 0, os.path.join(directory, 'first-serve.err'), env)
    try:
        # The whole page: the first poll, and its imports, done.
        urllib.request.urlopen(served.url, timeout=120).read()
    finally:
        served.stop()
    return env


def render_with_new_serve(driver, log_path, port, errors_path, env):
    """start_to_render_seconds of a serve started for it, stopped after."""
    served = Served(log_path, port, errors_path, env)
    try:
        return start_to_render_seconds(driver, served)
    finally:
        served.stop()


def browser_figures(directory, log_path, displays, arguments, env):
    """What the browser shows of serves of the log (of `displays` displays)
    on one port: the seconds from the start to the first render in a new
    browser, in the same tab again, in a new window; the latencies of
    appends; the idle CPU share."""
    from support import browser, free_port
    errors_path = os.path.join(directory, 'serve.err')
    port = free_port()
    figures = {}
    driver = browser.start_chromium(local_server=True)
    try:
        driver.set_script_timeout(30)
        figures['new browser'] = render_with_new_serve(driver, log_path, port, errors_path, env)
        figures['tab reloaded'] = render_with_new_serve(driver, log_path, port, errors_path, env)
        move_to_new_window(driver)
        served = Served(log_path, port, errors_path, env)
        try:
            figures['new window'] = start_to_render_seconds(driver, served)
            figures['latencies'] = sorted(update_latencies(driver, log_path, displays,
                                                           arguments.appends))
            figures['idle share'] = idle_cpu_share(driver, served, arguments.idle_seconds)
        finally:
            served.stop()
    finally:
        driver.quit()
    return figures


def measure(directory, arguments):
    """The table's rows: (what, measured, target, passed)."""
    big_log = os.path.join(directory, 'big.log')
    displays = write_console_log(big_log, arguments.size_mb * MIB)
    env = serve_environment(directory, big_log)
    size_mib = os.path.getsize(big_log) / MIB
    reader = reader_seconds(big_log, arguments.rounds)
    start_target = reader['seconds'] + START_ALLOWANCE_SECONDS
    figures = browser_figures(directory, big_log, displays, arguments, env)
    load, appended, rss_samples = run_load(directory, arguments.load_seconds, env)
    worst_spread, worst_delay = load_figures(load, appended)
    half_rss = rss_at(rss_samples, arguments.load_seconds / 2)
    end_rss = rss_samples[-1][1]
    latencies = figures['latencies']
    median_latency = latencies[len(latencies) // 2]
    update_target = RELOAD_SECONDS + UPDATE_ALLOWANCE_SECONDS
    two_polls = 2 * RELOAD_SECONDS
    rows = [('log: %.0f MiB, %d training rows' % (size_mib, reader['rows']), '', '', None),
            ('reader alone (first Follower.poll)', '%.2f s' % reader['seconds'], '', None)]
    for case in ('new browser', 'tab reloaded', 'new window'):
        start = figures[case]
        rows.append(('start to first render, %s' % case, '%.2f s' % start['render'],
                     '<= %.2f s' % start_target, start['render'] <= start_target))
        rows.append(('  Plotly run; the data come', '%s; %s' % (
            seconds_text(start['plotly']), seconds_text(start['data'])), '', None))
    rows += [
        ('update, append to page: median, max of %d' % len(latencies),
         '%.2f s, %.2f s' % (median_latency, latencies[-1]), 'max <= %.2f s' % update_target,
         latencies[-1] <= update_target),
        ('idle CPU, %d tabs, %.0f s' % (IDLE_BROWSERS * TABS_PER_BROWSER,
                                        arguments.idle_seconds),
         '%.2f%% of a core' % (100 * figures['idle share']),
         '< %.0f%%' % (100 * IDLE_CPU_SHARE), figures['idle share'] < IDLE_CPU_SHARE),
        ('load, %d pages %.0f s: failed requests' % (LOAD_PAGES, arguments.load_seconds),
         '%d' % len(load.failures), '0', not load.failures),
        ('load: a version, first to last page', '%.3f s' % worst_spread,
         '<= %.1f s' % two_polls, worst_spread <= two_polls),
        ('load: append to every page holding it', '%.2f s' % worst_delay,
         '<= %.1f s' % two_polls, worst_delay <= two_polls),
        ('load: server RSS at %.0f s, at %.0f s' % (arguments.load_seconds / 2,
                                                   rss_samples[-1][0]),
         '%.0f MiB, %.0f MiB' % (half_rss, end_rss), '<= +%.0f%%' % (100 * RSS_GROWTH),
         end_rss <= half_rss * (1 + RSS_GROWTH)),
    ]
    return rows


def seconds_text(seconds):
    return '-' if seconds is None else '%.2f s' % seconds


def print_table(rows):
    print('Python %s; serve --reload %g' % (sys.version.split()[0], RELOAD_SECONDS))
    print('%-46s %-20s %-16s %s' % ('', 'measured', 'target', ''))
    for what, measured, target, passed in rows:
        print('%-46s %-20s %-16s %s' % (what, measured, target,
                                       '' if passed is None else verdict(passed)))


if __name__ == '__main__':
    sys.exit(main())
