"""Runs given as URLs: plot, summary, --watch and runs.read read logs in
object storage (a local S3 server, moto's, on 127.0.0.1) as they read
local ones, messages name the URL, a store that cannot be read is one line
and exit 1, and a log that grows is fetched by ranges, never whole again."""
from __future__ import absolute_import, division, print_function

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

from support import free_port, run_python
from support.console_logs import training_console_log, write_bytes
from support.event_records import event, record, scalar, version_record
from support.plot_support import finish, run_command, start_command

try:
    import fsspec
    import moto.server  # noqa: F401 (the S3 server the tests start)
    import s3fs
except ImportError:
    fsspec = s3fs = None

needs_store = pytest.mark.skipif(
    s3fs is None, reason='remote logs: fsspec, s3fs and moto are not installed here '
                         '(the environment of the newest Python 3 has them)')

CREDENTIALS = {'AWS_ACCESS_KEY_ID': 'testing', 'AWS_SECRET_ACCESS_KEY': 'testing',
               'AWS_DEFAULT_REGION': 'us-east-1'}
HEADER = b'NumIters,Seconds,LearningRate,loss\n'


class S3Server(object):
    """moto's S3 server on 127.0.0.1, in a process of its own; `settings`
    are the environment that points fsspec and botocore at it."""

    def __init__(self, extra_environment=None):
        self.port = free_port()
        self.endpoint = 'http://127.0.0.1:%d' % self.port
        # The server runs none of this package's code: under the sanitizers
        # it goes without their preloaded runtime.
        environment = dict((name, value) for name, value in os.environ.items()
                           if name not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'))
        environment.update(CREDENTIALS, **(extra_environment or {}))
        self.process = subprocess.Popen(
            [sys.executable, '-m', 'moto.server', '-H', '127.0.0.1', '-p', str(self.port)],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.settings = dict(CREDENTIALS, FSSPEC_S3_ENDPOINT_URL=self.endpoint)
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                if time.time() > deadline or self.process.poll() is not None:
                    self.stop()
                    pytest.fail('the S3 server did not start')
                time.sleep(0.05)

    def store(self):
        return s3fs.S3FileSystem(key='testing', secret='testing', skip_instance_cache=True,
                                 client_kwargs={'endpoint_url': self.endpoint})

    def stop(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture(scope='module')
def server():
    if s3fs is None:
        pytest.skip(needs_store.kwargs['reason'])
    s3_server = S3Server()
    yield s3_server
    s3_server.stop()


@pytest.fixture
def bucket(server, request):
    """A new bucket of the server, named after the test."""
    name = 'b%d' % (abs(hash(request.node.name)) % 10 ** 9)
    store = server.store()
    store.mkdir(name)
    return store, name


@needs_store
def test_plot_and_summary_read_runs_in_the_store_as_local_ones(bucket, server, tmpdir):
    store, name = bucket
    local = tmpdir.mkdir('local')
    console = training_console_log(iterations=300, test_every=10)
    write_bytes(local.join('run.log'), console)
    write_bytes(local.join('other.log'), training_console_log(iterations=120, test_every=20))
    for log_name in ('run.log', 'other.log'):
        store.put(str(local.join(log_name)), '%s/exp/%s' % (name, log_name))
    work = tmpdir.mkdir('work')
    copies_before = local_copies()

    def summary_of(*runs):
        status, out, err = run_command(['summary'] + list(runs), env=server.settings,
                                       cwd=str(work))
        assert (status, err) == (0, ''), err
        return out

    assert summary_of('s3://%s/exp/run.log' % name) == summary_of(str(local.join('run.log')))
    assert summary_of('s3://%s/exp/' % name) == summary_of(str(local))
    status, out, err = run_command(['plot', 's3://%s/exp/run.log' % name, '--no-show'],
                                   env=server.settings, cwd=str(work))
    assert (status, err) == (0, '')
    # The image goes to the current directory, named as the log.
    assert out.splitlines()[0] == 'run.log.png' and work.join('run.log.png').size() > 0
    assert local_copies() == copies_before


@needs_store
def test_runs_read_takes_a_url(bucket, server, tmpdir):
    store, name = bucket
    log = write_bytes(tmpdir.join('run.log'), training_console_log(iterations=200, test_every=10))
    store.put(log, '%s/run.log' % name)
    code = ('from log import runs\n'
            'run = runs.read("s3://%s/run.log")\n'
            'print(run.name, run.path, len(run.train), len(run.test))\n' % name)
    # In a fresh interpreter of the build under test (run_python's), as a
    # program that reads a URL would.
    status, output, err = run_python(code, env=server.settings)
    assert status == 0, err
    local = __import__('log.runs', fromlist=['read']).read(log)
    assert output.split() == ['run', 's3://%s/run.log' % name, str(len(local.train)),
                              str(len(local.test))]


def local_copies():
    return set(name for name in os.listdir(tempfile.gettempdir())
               if name.startswith('curvedeck-remote-'))


def denied_server():
    # Every request is checked against moto's users, which know no key.
    return S3Server({'INITIAL_NO_AUTH_ACTION_COUNT': '0'})


@needs_store
@pytest.mark.parametrize('url, make_server, message', [
    ('s3://no-such-bucket/run.log', None, 'no such file or directory'),
    ('s3://{bucket}/no/such/run.log', None, 'no such file or directory'),
    ('s3://{bucket}/run.log', denied_server, 'access denied'),
], ids=['missing bucket', 'missing key', 'access denied'])
def test_a_store_that_cannot_be_read_is_one_line(bucket, server, url, make_server, message):
    store, name = bucket
    url = url.format(bucket=name)
    other = make_server() if make_server else None
    try:
        settings = (other or server).settings
        for command in (['summary'], ['plot', '--no-show']):
            status, out, err = run_command(command + [url], env=settings)
            assert (status, out) == (1, '')
            assert err == 'python -m log %s: error: %s: %s\n' % (command[0], url, message)
    finally:
        if other:
            other.stop()


@pytest.mark.skipif(fsspec is not None, reason='fsspec is installed here')
def test_without_fsspec_a_url_is_one_line():
    status, out, err = run_command(['summary', 's3://bucket/run.log'])
    assert (status, out) == (1, '')
    assert err == ("python -m log summary: error: s3://bucket/run.log: reading logs from a URL "
                   "needs Python 3 and fsspec with the file system of its scheme "
                   "(pip install 'curvedeck[remote]')\n")


@needs_store
def test_watch_follows_a_log_that_grows_in_the_store(bucket, server, tmpdir):
    store, name = bucket
    rows = [b'%d,%d,0.01,%f\n' % (step, step, 2.0 / (1 + step)) for step in range(0, 3000, 10)]
    key = '%s/run.train' % name
    store.pipe(key, HEADER + b''.join(rows[:100]))
    summary = str(tmpdir.join('run.json'))
    process = start_command(['plot', 's3://' + key, '--watch', '0.3', '--no-show',
                             '--out', str(tmpdir.join('run.png')), '--summary', summary],
                            env=server.settings)
    try:
        wait_until_iterations(summary, 990, process)
        store.pipe(key, HEADER + b''.join(rows))
        wait_until_iterations(summary, 2990, process)
        process.send_signal(signal.SIGINT)
        status, out, err = finish(process, timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert (status, err) == (0, ''), err


def iterations_in(summary):
    try:
        with open(summary) as summary_file:
            return json.load(summary_file)[0]['iterations']
    except (EnvironmentError, ValueError, IndexError):
        return None


@pytest.mark.skipif(fsspec is None, reason='remote logs: fsspec is not installed here')
def test_a_growing_file_is_fetched_by_ranges_never_whole_again():
    from log.reader import remote
    memory = fsspec.filesystem('memory')
    memory.pipe('/growing/run.log', b'a' * 1000)
    mirror = remote.Mirror('memory://growing/')
    fetched = []
    cat_file = mirror.file_system.cat_file

    def counting(path, start=None, end=None, **options):
        fetched.append((start, end))
        return cat_file(path, start=start, end=end, **options)
    mirror.file_system.cat_file = counting
    try:
        mirror.sync()
        memory.pipe('/growing/run.log', b'a' * 1000 + b'b' * 500)
        mirror.sync()
        mirror.sync()  # nothing new: nothing fetched
        memory.pipe('/growing/run.log', b'c' * 10)  # replaced by a shorter file
        mirror.sync()
        with open(os.path.join(mirror.path, 'run.log'), 'rb') as copy:
            assert copy.read() == b'c' * 10
    finally:
        mirror.remove()
        memory.rm('/growing', recursive=True)
    assert fetched == [(0, 1000), (1000, 1500), (0, 10)]
    assert not os.path.exists(mirror.directory)


@needs_store
def test_a_logdir_of_event_files_in_the_store_is_read_and_followed(bucket, server, tmpdir):
    import tensorboardX
    store, name = bucket
    local = tmpdir.mkdir('logs')
    for run in ('adam', 'sgd'):
        writer = tensorboardX.SummaryWriter(logdir=str(local.join(run)))
        for step in range(0, 500, 100):
            writer.add_scalar('train/loss', 1.0 / (step + 1), step, walltime=50.0 + step)
        writer.close()
    store.put(str(local), '%s/logs' % name, recursive=True)
    url = 's3://%s/logs/' % name

    def summary_of(*runs):
        status, out, err = run_command(['summary'] + list(runs), env=server.settings)
        assert (status, err) == (0, ''), err
        return out
    assert summary_of(url) == summary_of(str(local))
    assert summary_of(url).splitlines()[1].split()[:2] == ['adam', '400']

    # The event file of a run that goes on: what it gains is drawn.
    def steps(first, last):
        return b''.join(record(event(wall_time=50.0 + step, step=step,
                                     summary=[scalar('train/loss', 1.0 / (step + 1))]))
                        for step in range(first, last, 100))
    key = '%s/growing/events.out.tfevents.1.host' % name
    store.pipe(key, version_record() + steps(0, 300))
    summary = str(tmpdir.join('run.json'))
    process = start_command(['plot', 's3://%s/growing/' % name, '--watch', '0.3', '--no-show',
                             '--out', str(tmpdir.join('run.png')), '--summary', summary],
                            env=server.settings)
    try:
        wait_until_iterations(summary, 200, process)
        # A record written in part is waited for.
        whole = version_record() + steps(0, 800)
        store.pipe(key, whole[:-7])
        wait_until_iterations(summary, 600, process)
        store.pipe(key, whole)
        wait_until_iterations(summary, 700, process)
        process.send_signal(signal.SIGINT)
        status, out, err = finish(process, timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert (status, err) == (0, ''), err


def wait_until_iterations(summary, iterations, process, timeout=30):
    deadline = time.time() + timeout
    while iterations_in(summary) != iterations:
        assert time.time() < deadline and process.poll() is None, iterations_in(summary)
        time.sleep(0.05)
