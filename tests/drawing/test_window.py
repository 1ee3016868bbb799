"""plot's window on a screen of 1280x1024 (a private X server): named after
its runs, never taller or wider than the screen however many panels it
has, while the image keeps its size."""
from __future__ import division

import time

import pytest
from PIL import Image

from support.plot_support import finish, start_command, write_parsed_run
from support.three_heads import three_heads_console_log
from support.xserver import XServer

SCREEN = (1280, 1024)


@pytest.fixture(scope='module')
def screen():
    server = XServer(size='%dx%dx24' % SCREEN)
    yield server
    server.stop()


def settled(screen, name, process):
    """The window called `name` once it keeps its size: matplotlib 3 resizes
    a new window to the screen's pixel density a moment after it shows."""
    window = screen.wait_for_window(name, process)
    while True:
        time.sleep(0.5)
        now = screen.windows().get(name)
        if now == window:
            return window
        window = now


@pytest.mark.parametrize('make_run, arguments, name, image_size', [
    # Nine panels of three heads and the learning rate: ten, in five rows.
    ('heads', ['--lr'], 'heads', (1200, 1560)),
    # Three panels in one column, as tall as the screen before.
    ('parsed', ['--lr'], 'good', (800, 960)),
    ('parsed', ['--title', 'my runs'], 'my runs', (800, 660)),
], ids=['ten-panels', 'three-panels', 'titled'])
def test_the_window_fits_the_screen_and_names_the_runs(screen, tmpdir, make_run, arguments,
                                                       name, image_size):
    if make_run == 'heads':
        log = str(tmpdir.join('heads.log'))
        with open(log, 'wb') as log_file:
            log_file.write(three_heads_console_log())
    else:
        log = write_parsed_run(tmpdir, 'good')
    image = str(tmpdir.join('curves.png'))
    env = {'DISPLAY': screen.display, 'MPLBACKEND': None,
           'MPLCONFIGDIR': str(tmpdir.mkdir('mplconfig'))}
    process = start_command(['plot', log, '--out', image] + arguments, env=env)
    try:
        window_id, x, y, width, height = settled(screen, name, process)
        assert width <= SCREEN[0] and height <= SCREEN[1]
        # Scaled down only as far as it must: most of the screen's height
        # or its figure's own size.
        assert height >= min(0.8 * SCREEN[1], image_size[1])
        screen.close_window(window_id)
        status, out, err = finish(process, timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (status, err) == (0, '')
    assert Image.open(image).size == image_size
