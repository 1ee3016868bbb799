"""The demo and the command line, run as a user runs them: from a fresh clone
of the repository, with and without a display.

The clone holds what is committed. The extension built in this checkout (or
the build that CURVEDECK_BUILD_DIR names) is copied into it, since building
it again would only repeat what make does, and the clone runs with this
checkout's interpreter and its installed packages, with PYTHONPATH pointing
at the clone alone."""
from __future__ import absolute_import, division, print_function

import glob
import os
import re
import shutil
import subprocess
import sys
import time

import pytest
from PIL import Image

from support import (EXTENSION_SUFFIX, PACKAGE_DIR, ROOT, child_environment, communicate_in_time,
                     parse_error, real_log, to_text)
from support.plot_support import write_parsed_run

REAL_PAIRS = ['mnist-lenet', 'mnist-allcnn-sgd', 'cnn-resume-tiny', 'cnn-concat-commented',
              'cnn-renamed-accuracy']
ONE_LINE_ERROR = re.compile(r'^[A-Za-z_][\w.]*: \S.*\n\Z')
# matplotlib 2.2 (Python 2.7) names backends 'agg' and 'TkAgg', matplotlib 3
# 'Agg' and 'tkagg': the names are compared without case.


@pytest.fixture(scope='module')
def clone(tmpdir_factory):
    path = str(tmpdir_factory.mktemp('clone').join('repo'))
    subprocess.check_call(['git', 'clone', '-q', ROOT, path])
    # The build under test, the in-place one or the one CURVEDECK_BUILD_DIR
    # names: the extensions built for this interpreter.
    extensions = glob.glob(os.path.join(PACKAGE_DIR, 'log', '*' + EXTENSION_SUFFIX))
    assert extensions
    for extension in extensions:
        shutil.copy(extension, os.path.join(path, 'log'))
    return path


@pytest.fixture(scope='module')
def font_cache(tmpdir_factory):
    """matplotlib's font list, made once so that every run need not make it."""
    config = tmpdir_factory.mktemp('mplconfig')
    subprocess.check_call([sys.executable, '-c', 'import matplotlib.font_manager'],
                          env=dict(os.environ, MPLCONFIGDIR=str(config)))
    return [str(path) for path in config.listdir('*.json')]


@pytest.fixture
def home(tmpdir, font_cache):
    """A matplotlib configuration directory of the user's own, with no
    matplotlibrc unless a test writes one."""
    config = tmpdir.mkdir('mplconfig')
    for path in font_cache:
        shutil.copy(path, str(config))
    return config


def environment(clone, home, display=None, **settings):
    """The user's environment: no backend chosen, the clone on the path."""
    # MPLBACKEND is the test process's own choice: the user made none.
    changes = {'MPLCONFIGDIR': str(home), 'MPLBACKEND': None, 'DISPLAY': display or None}
    changes.update(settings)
    return child_environment(changes, pythonpath=clone)


def start(arguments, env, cwd):
    return subprocess.Popen([sys.executable] + arguments, env=env, cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process, timeout=60.0):
    out, err = communicate_in_time(process, timeout)
    return process.returncode, to_text(out), to_text(err)


def run(arguments, env, cwd):
    return finish(start(arguments, env, cwd))


def next_window(xvfb, process, closed, name, timeout=30.0):
    """The id of the figure's window called `name` once one is up that is
    not among the ids of the windows closed already."""
    deadline = time.time() + timeout
    while True:
        window_id = xvfb.wait_for_window(name, process)[0]
        if window_id not in closed:
            return window_id
        assert time.time() < deadline, 'no new window within %s s' % timeout
        time.sleep(0.1)


def run_closing_the_window(xvfb, arguments, env, cwd, windows=('Figure 1',)):
    """Runs a program that shows figures one after another in windows of
    the given names; closes each window once it is up."""
    process = start(arguments, env, cwd)
    try:
        closed = []
        for name in windows:
            window_id = next_window(xvfb, process, closed, name)
            assert process.poll() is None
            xvfb.close_window(window_id)
            closed.append(window_id)
        return finish(process)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def check_jpeg(path):
    image = Image.open(path)
    assert image.format == 'JPEG' and image.size == (640, 480)
    image.load()


def check_plot_image(path, clone):
    """plot's image of the sample run: a PNG the size of the README's
    picture, demo/plot.png, which is plot's image of the same run."""
    image = Image.open(path)
    picture = Image.open(os.path.join(clone, 'demo', 'plot.png'))
    assert image.format == picture.format == 'PNG' and image.size == picture.size
    image.load()


def git_status(clone):
    return to_text(subprocess.check_output(['git', 'status', '--porcelain'], cwd=clone))


# The demo.

def test_sample_logs_are_what_the_generator_writes(clone, tmpdir):
    # The generator converts its console log with the clone's own reader: the
    # environment of this run (a preloaded sanitizer runtime among it) is kept.
    status, out, err = run([os.path.join('demo', 'make_logs.py'), str(tmpdir)],
                           child_environment(pythonpath=clone), clone)
    assert status == 0, err
    for name in ('run.log', 'run.log.train', 'run.log.test'):
        assert tmpdir.join(name).read('rb') == open(os.path.join(clone, 'demo', name), 'rb').read()
    train_rows = tmpdir.join('run.log.train').read().splitlines()
    test_rows = tmpdir.join('run.log.test').read().splitlines()
    assert train_rows[0] == 'NumIters,Seconds,LearningRate,loss'
    assert test_rows[0] == 'NumIters,Seconds,LearningRate,accuracy,loss'
    assert (len(train_rows), len(test_rows)) == (502, 22)


def check_demo_output(out, backend_line, out_dir):
    """The lines the demo prints: texts, and patterns for plot's summary
    table, whose spacing is the table's own."""
    console_log = os.path.join(out_dir, 'run.log')
    expected = [
        backend_line,
        'curvedeck plot %s' % console_log,
        console_log + '.png',
        re.compile(r'run +iterations +best accuracy .* iterations/s$'),
        re.compile(r'run +5000 +0\.987873 +4500 +0\.0411895 +5000 +0\.0352051 +\d'),
        'best accuracy: accuracy, lowest test loss: loss, last train loss: loss',
        'log.curvedeck.show_logs(%r, %r, scale=1)' % (console_log + '.train',
                                                      console_log + '.test'),
        'image: %s.train.jpg' % console_log,
    ]
    lines = out.splitlines()
    assert len(lines) == len(expected), out
    for wanted, line in zip(expected, lines):
        if isinstance(wanted, str):
            # matplotlib 2.2 and 3 spell the backends' names differently.
            assert line.lower() == wanted.lower(), out
        else:
            assert wanted.match(line), out


def test_demo_without_a_display_draws_off_screen(clone, home):
    status, out, err = run([os.path.join('demo', 'run_demo.py')], environment(clone, home), clone)
    assert status == 0, err
    out_dir = os.path.join(clone, 'demo', 'out')
    check_demo_output(out, 'backend agg: drawing off screen', out_dir)
    check_plot_image(os.path.join(out_dir, 'run.log.png'), clone)
    check_jpeg(os.path.join(out_dir, 'run.log.train.jpg'))
    # The images land in an ignored directory: the work tree stays clean.
    assert git_status(clone) == ''
    for name in ('run.log.png', 'run.log.train.jpg'):
        image = os.path.join(out_dir, name)
        assert to_text(subprocess.check_output(['git', 'check-ignore', image],
                                               cwd=clone)) == image + '\n'


def test_demo_with_a_display_shows_both_figures(clone, home, xvfb, tmpdir):
    out_dir = str(tmpdir.join('out'))
    status, out, err = run_closing_the_window(
        xvfb, [os.path.join('demo', 'run_demo.py'), '--out', out_dir],
        # plot's window, named after its run, then show_logs' own.
        environment(clone, home, xvfb.display), clone, windows=('run', 'Figure 1'))
    assert status == 0, err
    check_demo_output(out, 'backend TkAgg: close each window to go on', out_dir)
    check_plot_image(os.path.join(out_dir, 'run.log.png'), clone)
    check_jpeg(os.path.join(out_dir, 'run.log.train.jpg'))


# The user's own choice of backend is kept, even where it cannot work;
# without one, Agg is used when the display cannot be opened.

@pytest.mark.parametrize('settings, rc_text, outcome', [
    ({'MPLBACKEND': 'TkAgg'}, None, 'TclError'),
    ({}, 'backend: TkAgg\n', 'TclError'),
    ({}, 'lines.linewidth: 3\n', 'agg'),
    ({'DISPLAY': ':4242'}, None, 'agg'),
], ids=['MPLBACKEND', 'matplotlibrc', 'matplotlibrc-without-backend', 'display-unreachable'])
def test_backend_choice(clone, home, settings, rc_text, outcome):
    if rc_text is not None:
        home.join('matplotlibrc').write(rc_text)
    train_log = write_parsed_run(home, 'net')
    code = ('from log.drawing import backend; print(backend.choose_backend()); '
            'import log.curvedeck, sys; log.curvedeck.show_logs(*sys.argv[1:3])')
    status, out, err = run(['-c', code, train_log, ''], environment(clone, home, **settings),
                           str(home))
    if outcome == 'TclError':
        # The choice is kept; what matplotlib then does without a display
        # is its own: Tk's TclError (2.2), an ImportError of the headless
        # backend (3.9), or drawing off screen (3.10 and later).
        assert out.lower() == 'tkagg\n', err
        assert status == 0 or (status == 1 and (
            'TclError: no display name' in err
            or "ImportError: Cannot load backend 'TkAgg'" in err)), err
    else:
        assert (status, out.lower()) == (0, outcome + '\n'), err


# The command line.

@pytest.fixture
def runs(tmpdir):
    """A directory for images, with links to the real training logs: they are
    read where they are, and their images land here."""
    for pair in REAL_PAIRS:
        os.symlink(real_log(pair + '.log.train'), str(tmpdir.join(pair + '.log.train')))
    return tmpdir


def without_warnings(err):
    """Standard error without the command's warnings about the logs (one
    line each; tests/test_plot_old_command.py checks what they say)."""
    return ''.join(line for line in err.splitlines(True) if not line.startswith('warning: '))


def test_command_line_on_the_real_logs(clone, home, runs):
    processes = [(pair, start(['-m', 'log', pair + '.log.train', real_log(pair + '.log.test'),
                               '--no-show'], environment(clone, home), str(runs)))
                 for pair in REAL_PAIRS]
    for pair, process in processes:
        status, out, err = finish(process)
        assert (status, out, without_warnings(err)) == (0, pair + '.log.train.jpg\n', ''), pair
        check_jpeg(str(runs.join(pair + '.log.train.jpg')))


@pytest.mark.parametrize('arguments, image', [
    (['mnist-lenet.log.train'], 'mnist-lenet.log.train.jpg'),
    (['mnist-lenet.log.train', 'no-such.test', '--scale', '2'], 'mnist-lenet.log.train.jpg'),
    (['RUNS/cnn-resume-tiny.log.train', '--scale=1'], 'RUNS/cnn-resume-tiny.log.train.jpg'),
])
def test_command_line_one_panel_and_paths(clone, home, runs, arguments, image):
    arguments = [argument.replace('RUNS', str(runs)) for argument in arguments]
    image = image.replace('RUNS', str(runs))
    status, out, err = run(['-m', 'log'] + arguments, environment(clone, home), str(runs))
    assert (status, out, without_warnings(err)) == (0, image + '\n', '')
    check_jpeg(os.path.join(str(runs), image))


def missing_file_message(path):
    """How the command line words the error for a missing log: as open()
    raises it, on every Python."""
    try:
        open(path)
    except EnvironmentError as error:
        return '%s: %s' % (type(error).__name__, error)
    raise AssertionError('%s exists' % path)


@pytest.mark.parametrize('arguments, message', [
    (['missing.train'], missing_file_message('missing.train')),
    (['cnn-concat-commented.log.train', 'REAL/cnn-concat-commented.log.test',
      '--scale', '1'], 'ValueError: ' + parse_error('#21000.0', 21)),
], ids=['missing', 'commented-row'])
def test_command_line_failure_is_one_line(clone, home, runs, arguments, message):
    # REAL/ names a real log, found once the test runs.
    arguments = [real_log(argument[len('REAL/'):]) if argument.startswith('REAL/') else argument
                 for argument in arguments]
    before = sorted(runs.listdir())
    status, out, err = run(['-m', 'log'] + arguments, environment(clone, home), str(runs))
    assert (status, out) == (1, '')
    err = without_warnings(err)
    assert ONE_LINE_ERROR.match(err) and err.startswith(message), err
    assert sorted(runs.listdir()) == before


def test_command_line_help_and_usage(clone, home):
    # The old form's own help is the named command's; --help alone lists
    # the commands.
    status, out, err = run(['-m', 'log', 'show-logs', '--help'], environment(clone, home), clone)
    assert status == 0 and err == ''
    usage = ' '.join(out.split('\n\n')[0].split())
    assert usage == 'usage: python -m log show-logs [-h] [--scale N] [--no-show] TRAIN_LOG [TEST_LOG]'
    assert '--no-show' in out and 'TEST_LOG' in out
    status, out, err = run(['-m', 'log', 'a.train', '--scale', 'ten'],
                           environment(clone, home), clone)
    assert (status, out) == (2, '')
    assert err.endswith("python -m log: error: argument --scale: invalid int value: 'ten'\n")
    status, out, err = run(['-m', 'log', 'a.train', '--scale', '0'], environment(clone, home), clone)
    assert (status, out) == (2, '')
    assert err.endswith("python -m log: error: argument --scale: must be at least 1: 0\n")


def test_command_line_with_a_display(clone, home, runs, xvfb):
    env = environment(clone, home, xvfb.display)
    arguments = ['-m', 'log', 'mnist-lenet.log.train', real_log('mnist-lenet.log.test')]
    status, out, err = run_closing_the_window(xvfb, arguments, env, str(runs))
    assert (status, out, without_warnings(err)) == (0, 'mnist-lenet.log.train.jpg\n', '')
    runs.join('mnist-lenet.log.train.jpg').remove()
    # --no-show opens no window: the run ends without anyone closing one.
    status, out, err = run(arguments + ['--no-show'], env, str(runs))
    assert (status, out, without_warnings(err)) == (0, 'mnist-lenet.log.train.jpg\n', '')
    check_jpeg(str(runs.join('mnist-lenet.log.train.jpg')))
