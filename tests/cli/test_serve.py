"""serve: the live page of runs, from a server started here on 127.0.0.1
on a free port with a short poll interval, in headless Chromium
(support.browser) and over plain HTTP. The page shows the runs, takes the
rows a log gains and the runs a directory gains within two polls, draws
a zoomed window from the server at full resolution, shows hostile names
as text; the server serves nothing but its own routes, answers only its
own names, and ends on Ctrl-C with 0. Python 2.7, or no aiohttp: a usage
error naming what it needs."""
from __future__ import absolute_import, division, print_function

import hashlib
import json
import os
import re
import signal
import sys
import time

import pytest

from support import PACKAGE_DIR, browser, run_python
from support.browser import wait_for
from support.plot_support import (TRAIN_HEADER, finish, run_command, start_command,
                                  write_parsed_run, write_spiky_train_log)

needs_python3 = pytest.mark.skipif(sys.version_info[0] < 3, reason='serve is Python 3 only')

RELOAD_SECONDS = 0.3
# Two polls, and the time the browser takes to redraw on a loaded machine.
UPDATE_SECONDS = 2 * RELOAD_SECONDS + 1.5
SPIKY_ROWS = 40000
SPIKE_ROW = 31234
PAGES_IN_ONE_BROWSER = 8
HOSTILE = '<img src=x onerror=alert(1)>'


class Served(object):
    """A serve process and the address it printed."""

    def __init__(self, arguments, port=0):
        self.process = start_command(['serve'] + arguments + ['--port', str(port), '--reload',
                                                              str(RELOAD_SECONDS)])
        self.started = time.time()
        self.url = self.process.stdout.readline().decode('utf-8').strip()
        self.address_seconds = time.time() - self.started
        assert self.url.startswith('http://127.0.0.1:'), self.process.stderr.read()
        self.port = int(self.url.rstrip('/').rsplit(':', 1)[1])

    def stop(self):
        """Ctrl-C; (status, stderr)."""
        self.process.send_signal(signal.SIGINT)
        status, _, err = finish(self.process, timeout=20.0)
        return status, err


def response_to(served, path, host=None):
    """(status, headers, body) of GET path sent as written, with the Host
    header given (None: the server's own address)."""
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', served.port, timeout=20)
    connection.putrequest('GET', path, skip_host=True)
    connection.putheader('Host', host or '127.0.0.1:%d' % served.port)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, response.headers, body


def request(served, path, host=None):
    """(status, body) of GET path, as response_to sends it."""
    status, _, body = response_to(served, path, host)
    return status, body


def append_rows(path, iterations):
    with open(path, 'ab') as log_file:
        for iteration in iterations:
            log_file.write(b'%d.0,%.6f,0.01,%.6g\r\n' % (iteration, iteration / 250.0,
                                                       1.0 / (iteration + 1)))


@pytest.fixture(scope='module')
def runs_directory(tmpdir_factory):
    """Two short runs and a long one with one spike, and beside them a
    symlink to a file outside."""
    directory = tmpdir_factory.mktemp('served')
    write_parsed_run(directory, name='alpha', rows=50)
    write_parsed_run(directory, name='beta', rows=40)
    write_spiky_train_log(str(directory.join('spiky.log.train')), SPIKY_ROWS, SPIKE_ROW)
    os.symlink('/etc/passwd', str(directory.join('passwd')))
    return directory


@pytest.fixture(scope='module')
def served(runs_directory):
    started = Served([str(runs_directory), '--max-points', '400'])
    yield started
    if started.process.poll() is None:
        started.stop()


@pytest.fixture(scope='module')
def driver():
    missing = browser.missing_browser()
    if missing:
        pytest.skip(missing)
    started = browser.start_chromium(local_server=True)
    yield started
    started.quit()


def open_page(driver, served):
    driver.get(served.url)
    wait_for(lambda: driver.execute_script(
        'return !!(window.curvedeckReport && window.curvedeckReport.firstRender && '
        'window.curvedeckReport.source && window.curvedeckReport.source.readyState === 1)'),
        message=lambda: driver.get_log('browser'))


def legend_names(driver):
    return driver.execute_script(
        'return Array.from(document.querySelectorAll(".legendtext"), function (item) {'
        '  return item.textContent; });')


def curve_of(driver, run_name, panel=0):
    """The x values of a run's curve (training, first panel) as drawn."""
    for trace in browser.page_traces(driver):
        meta = trace['meta']
        if meta['role'] == 'curve' and meta['panel'] == panel and trace['name'] == run_name:
            return trace
    return None


def events_reading(served):
    """The page's stream opened on the current version; a function that
    returns the next (kind, data) within a poll or two, and the stream."""
    from support.websocket import Stream
    _, body = request(served, '/')
    data = json.loads(browser.DATA_ELEMENT.search(body.decode('utf-8')).group(1))
    stream = Stream(served.port, '/events?instance=%s&version=%d' % (data['instance'],
                                                                     data['version']))

    def next_event():
        message = json.loads(stream.next_text())
        return message['kind'], message['data']
    return next_event, stream


@needs_python3
def test_the_address_comes_at_once_and_the_page_shows_the_runs(driver, served):
    assert served.address_seconds < 3.0
    open_page(driver, served)
    assert set(['alpha', 'beta', 'spiky']) <= set(legend_names(driver))
    assert driver.title == 'alpha, beta, spiky'


@needs_python3
def test_the_page_starts_with_its_scripts_before_the_first_poll_ends(runs_directory):
    import http.client
    started = Served([str(runs_directory)])
    try:
        connection = http.client.HTTPConnection('127.0.0.1', started.port, timeout=20)
        connection.request('GET', '/', headers={'Host': '127.0.0.1:%d' % started.port})
        response = connection.getresponse()
        # The first poll (its imports alone) takes a good part of a second.
        start = response.read1()
        rest = response.read()
        connection.close()
        whole = request(started, '/')[1]
    finally:
        assert started.stop() == (0, '')
    assert response.status == 200
    assert start.endswith(b'<script type="application/json" id="curvedeck-data">')
    assert re.findall(br'<script src="([a-z_.]+)\?v=', start) == [b'plotly.min.js',
                                                                  b'report_page.js']
    assert start + rest == whole


@needs_python3
def test_serve_keeps_out_the_pyarrow_that_pandas_would_load(served):
    """pandas imports pyarrow whenever it is installed, a tenth of a second
    of serve's start; serve draws numbers and has no use for it."""
    import importlib.util
    if importlib.util.find_spec('pyarrow') is None:
        pytest.skip('no pyarrow in this environment for pandas to load')
    # The whole page: the first poll has read and drawn the runs with pandas.
    assert request(served, '/')[0] == 200
    with open('/proc/%d/maps' % served.process.pid) as maps:
        mapped = maps.read()
    assert '/pandas/' in mapped
    assert '/pyarrow/' not in mapped


@needs_python3
@pytest.mark.parametrize('asked_as, kept', [('{source}', True), ('{name}', False),
                                            ('{name}?v=0', False)])
def test_the_scripts_are_kept_when_asked_for_by_their_content(served, asked_as, kept):
    page = request(served, '/')[1].decode('utf-8')
    sources = re.findall(r'<script src="([^"]+)"></script>', page)
    assert [source.split('?')[0] for source in sources] == ['plotly.min.js', 'report_page.js']
    for source in sources:
        name, _, tag = source.partition('?v=')
        status, headers, script = response_to(served, '/' + asked_as.format(source=source,
                                                                            name=name))
        assert status == 200
        assert hashlib.sha256(script).hexdigest().startswith(tag)
        assert ('max-age=31536000' in headers.get('Cache-Control', '')) == kept


@needs_python3
@pytest.mark.parametrize('blocked, imported', [(None, 'pandas matplotlib.colors'),
                                               ('pandas', ''), ('matplotlib', 'pandas')])
def test_the_libraries_of_a_poll_are_imported_beside_it_or_left_to_it(tmpdir, blocked,
                                                                     imported):
    env = None
    if blocked:
        package = tmpdir.mkdir('blocked').mkdir(blocked)
        package.join('__init__.py').write('raise ImportError("no %s here")\n' % blocked)
        env = {'PYTHONPATH': os.pathsep.join([str(tmpdir.join('blocked')), PACKAGE_DIR])}
    status, out, err = run_python(
        'import sys\nfrom log.cli import dashboard\ndashboard.import_libraries()\n'
        'print(" ".join(name for name in ("pandas", "matplotlib.colors") if name in sys.modules))',
        env=env)
    assert (status, out.strip(), err) == (0, imported, '')


@needs_python3
def test_rows_appended_reach_the_page_within_two_polls(driver, served, runs_directory):
    open_page(driver, served)
    before = curve_of(driver, 'alpha')['x']
    appended_at = time.time()
    append_rows(str(runs_directory.join('alpha.log.train')), range(5000, 5600, 100))
    wait_for(lambda: curve_of(driver, 'alpha')['x'][-1] == 5500, timeout=10)
    assert time.time() - appended_at < UPDATE_SECONDS
    assert curve_of(driver, 'alpha')['x'][:len(before)] == before


@needs_python3
def test_an_update_carries_only_the_runs_that_changed(served, runs_directory):
    next_event, connection = events_reading(served)
    try:
        append_rows(str(runs_directory.join('beta.log.train')), [7000, 7100])
        kind, update = next_event()
    finally:
        connection.close()
    assert kind == 'update'
    beta = 1  # the runs in order: alpha, beta, spiky
    _, body = request(served, '/')
    data = json.loads(browser.DATA_ELEMENT.search(body.decode('utf-8')).group(1))
    sent = [(panel['panel'], line['line']) for panel in update['panels']
            for line in panel['lines']]
    of_beta = [(panel_index, line_index) for panel_index, panel in enumerate(data['panels'])
               for line_index, line in enumerate(panel['lines']) if line['run'] == beta]
    assert sorted(sent) == sorted(of_beta)


@needs_python3
def test_more_pages_than_a_browser_keeps_connections_all_load_and_follow(driver, served,
                                                                         runs_directory):
    # A browser keeps six plain connections to one server: with the stream
    # in one of them, the seventh page never loaded.
    open_page(driver, served)
    first = driver.current_window_handle
    tabs = [first]
    try:
        for _ in range(PAGES_IN_ONE_BROWSER - 1):
            driver.switch_to.new_window('tab')
            tabs.append(driver.current_window_handle)
            open_page(driver, served)
        last = 9000
        append_rows(str(runs_directory.join('alpha.log.train')), [8000, last])
        for tab in tabs:
            driver.switch_to.window(tab)
            wait_for(lambda: curve_of(driver, 'alpha')['x'][-1] == last, timeout=10)
    finally:
        for tab in tabs[1:]:
            driver.switch_to.window(tab)
            driver.close()
        driver.switch_to.window(first)


@needs_python3
def test_a_page_follows_a_serve_started_again_on_its_port(driver, tmpdir):
    write_parsed_run(tmpdir, name='first', rows=30)
    before = Served([str(tmpdir)])
    try:
        open_page(driver, before)
    finally:
        assert before.stop() == (0, '')
    write_parsed_run(tmpdir, name='second', rows=30)
    again = Served([str(tmpdir)], port=before.port)
    try:
        wait_for(lambda: 'second' in legend_names(driver), timeout=15)
    finally:
        assert again.stop() == (0, '')


@needs_python3
@pytest.mark.parametrize('origin, opened', [
    (None, True), ('http://127.0.0.1:{port}', True), ('http://localhost:{port}', False),
    ('http://evil.example', False), ('http://127.0.0.1:{port}.evil.example', False),
    ('null', False)])
def test_the_stream_opens_for_its_own_pages_alone(served, origin, opened):
    # A browser opens a WebSocket from any site's page, sending that page's
    # Origin: another site's page must not read the runs.
    from support.websocket import Refused, Stream
    try:
        stream = Stream(served.port, '/events?version=0',
                        origin=origin and origin.format(port=served.port))
    except Refused as refused:
        assert not opened and refused.status == 403
        return
    try:
        assert opened
        assert json.loads(stream.next_text())['kind'] == 'reset'
    finally:
        stream.close()


@needs_python3
def test_a_run_new_in_the_directory_joins_the_legend(driver, served, runs_directory):
    open_page(driver, served)
    write_parsed_run(runs_directory, name='gamma', rows=30)
    wait_for(lambda: 'gamma' in legend_names(driver), timeout=10)


def decoded(reply, points):
    """The x and y of `points`, references into the reply's arrays."""
    from log.drawing import report
    return report.embedded_array(reply, points['x']), report.embedded_array(reply, points['y'])


@needs_python3
def test_a_zoom_draws_the_window_at_full_resolution(driver, served):
    low, high = SPIKE_ROW - 100, SPIKE_ROW + 99
    _, body = request(served, '/')
    data = json.loads(browser.DATA_ELEMENT.search(body.decode('utf-8')).group(1))
    spiky = data['runs'].index('spiky')
    panel = next(index for index, panel in enumerate(data['panels'])
                 if any(line['run'] == spiky for line in panel['lines']))
    status, body = request(served, '/data?run=%d&panel=%d&clock=iters&x0=%d&x1=%d'
                           % (spiky, panel, low, high))
    assert status == 200
    reply = json.loads(body.decode('utf-8'))
    x, y = decoded(reply, reply['lines'][0]['points'])
    # Every row of the window and one on either side; the spike among them.
    assert list(x) == list(range(low - 1, high + 2))
    assert y[list(x).index(SPIKE_ROW)] == 5.0
    open_page(driver, served)
    whole = curve_of(driver, 'spiky', panel)['x']
    assert sum(low <= value <= high for value in whole) < 50
    driver.execute_script('Plotly.relayout(window.curvedeckReport.figure, '
                          '{"xaxis%s.range": [%d, %d]})' % (panel + 1 if panel else '', low, high))
    wait_for(lambda: driver.execute_script('return window.curvedeckReport.windowsLoaded') > 0)
    zoomed = curve_of(driver, 'spiky', panel)
    assert [value for value in zoomed['x'] if low <= value <= high] == list(range(low, high + 1))
    assert 5.0 in zoomed['y']


@needs_python3
@pytest.mark.parametrize('path', [
    '/../../etc/passwd', '/..%2f..%2fetc%2fpasswd', '/%2e%2e%2f%2e%2e%2fetc%2fpasswd',
    '/%2E%2E/%2E%2E/etc/passwd', '/report_page.js%2F..%2F..%2Fetc%2Fpasswd',
    '/report_page.js/../../alpha.log.train', '/alpha.log.train', '/passwd', '/static/passwd',
    '/data/../passwd', '//etc/passwd'])
def test_nothing_but_its_routes_is_served(served, path):
    status, body = request(served, path)
    assert status == 404
    assert b'root:' not in body and b'NumIters' not in body


@needs_python3
@pytest.mark.parametrize('host, status', [
    ('evil.example:{port}', 403), ('evil.example', 403), ('127.0.0.1:1', 403),
    ('127.0.0.1.evil.example:{port}', 403), ('', 403),
    ('127.0.0.1:{port}', 200), ('localhost:{port}', 200), ('LOCALHOST:{port}', 200)])
def test_only_its_own_names_are_answered(served, host, status):
    for path in ('/', '/events?version=0', '/data?run=0&panel=0&x0=0&x1=1'):
        if status == 200 and path.startswith('/events'):
            continue  # a stream: its refusal is what is checked
        got, body = request(served, path, host=host.format(port=served.port) or ' ')
        assert got == status, (path, body)


@needs_python3
@pytest.mark.parametrize('query', ['run=0&panel=0&x0=1', 'run=a&panel=0&x0=0&x1=1',
                                   'run=0&panel=0&x0=nan&x1=1', 'run=0&panel=0&x0=5&x1=1'])
def test_a_window_asked_for_wrongly_is_refused(served, query):
    assert request(served, '/data?' + query)[0] == 400


@needs_python3
def test_hostile_names_show_as_text_and_run_nothing(driver, tmpdir):
    with open(str(tmpdir.join(HOSTILE + '.log.train')), 'wb') as log_file:
        log_file.write(TRAIN_HEADER.replace(b'loss', HOSTILE.encode('ascii')))
        log_file.write(b'0.0,0.1,0.01,1.0\r\n100.0,0.2,0.01,0.5\r\n')
    hostile = Served([str(tmpdir)])
    try:
        open_page(driver, hostile)
        assert HOSTILE in legend_names(driver)
        titles = driver.execute_script(
            'return Array.from(document.querySelectorAll(".annotation-text, #log-y label"),'
            ' function (item) { return item.textContent; });')
        assert any(HOSTILE in title for title in titles)
        assert driver.execute_script('return document.querySelectorAll("img").length') == 0
        from selenium.common.exceptions import NoAlertPresentException
        with pytest.raises(NoAlertPresentException):
            driver.switch_to.alert.text
    finally:
        assert hostile.stop() == (0, '')


@needs_python3
def test_ctrl_c_ends_it_with_0_closing_the_open_streams(runs_directory):
    started = Served([str(runs_directory)])
    next_event, connection = events_reading(started)
    try:
        stopped_at = time.time()
        assert started.stop() == (0, '')
        assert time.time() - stopped_at < 5.0
        with pytest.raises(EOFError):
            next_event()
    finally:
        connection.close()


def test_without_python3_or_aiohttp_it_says_what_it_needs(tmpdir):
    run = write_parsed_run(tmpdir, rows=5)
    if sys.version_info[0] < 3:
        expected, env = 'serve needs Python 3', None
    else:
        blocked = tmpdir.mkdir('blocked').mkdir('aiohttp')
        blocked.join('__init__.py').write('raise ImportError("no aiohttp here")\n')
        expected = "serve needs aiohttp: pip install 'curvedeck[serve]'"
        env = {'PYTHONPATH': os.pathsep.join([str(tmpdir.join('blocked')), PACKAGE_DIR])}
    status, out, err = run_command(['serve', run], env=env)
    assert status == 2
    assert len(err.splitlines()) == 1 and expected in err, err


LOAD_CLIENTS = 20
LOAD_SECONDS = 8.0


@needs_python3
@pytest.mark.heavy
def test_twenty_open_pages_each_get_every_change_while_a_log_grows(tmpdir):
    from support import serve_load
    log_path = write_parsed_run(tmpdir, name='growing', rows=20)
    started = Served([str(tmpdir)])
    iterations = [10000]

    def grow():
        append_rows(log_path, [iterations[0]])
        iterations[0] += 100
        return iterations[0]

    try:
        load = serve_load.run_load(started.url, LOAD_CLIENTS, LOAD_SECONDS, RELOAD_SECONDS / 2,
                                   grow)
    finally:
        assert started.stop() == (0, '')
    last = json.loads(browser.DATA_ELEMENT.search(load.final_page).group(1))['version']
    assert load.failures == []
    assert last > LOAD_SECONDS / RELOAD_SECONDS / 2
    for client in range(LOAD_CLIENTS):
        versions = load.versions(client)
        # Each page has the figure of the last poll, every message in order.
        assert versions[-1] == last and versions == sorted(set(versions))
