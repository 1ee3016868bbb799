"""show_logs on a real screen: a private X server (Xvfb), the TkAgg backend,
and a window that the test photographs and then closes as a user would."""
from __future__ import absolute_import, division, print_function

import os
import select
import shutil
import subprocess
import sys
import threading

from PIL import Image, ImageChops, ImageStat

from support import ROOT, communicate_in_time, readable, to_text

CHILD = '''
import sys
from log import curvedeck
import matplotlib.pyplot as plt
result = curvedeck.show_logs(sys.argv[1], sys.argv[2])
print('returned %r with %s' % (result, plt.get_backend()))
'''


def mean_difference(image, other):
    """Mean difference of two pictures at a quarter of their size: what JPEG
    makes of the saved one (matplotlib 3 saves at Pillow's quality 75) and
    a pixel's shift average out; another picture, or the same one scaled,
    still differs by far more than 3."""
    def reduced(picture):
        return picture.resize((picture.size[0] // 4, picture.size[1] // 4), Image.BOX)
    return sum(ImageStat.Stat(ImageChops.difference(reduced(image), reduced(other))).mean) / 3


def test_show_logs_shows_the_figure_until_its_window_is_closed(xvfb, tmpdir):
    for table in ('train', 'test'):
        shutil.copy(os.path.join(ROOT, 'demo', 'run.log.' + table), str(tmpdir.join('run.' + table)))
    train_log, test_log = str(tmpdir.join('run.train')), str(tmpdir.join('run.test'))
    child = subprocess.Popen([sys.executable, '-c', CHILD, train_log, test_log],
                             env=xvfb.env(MPLBACKEND='TkAgg'),
                             cwd=str(tmpdir), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        window_id, x, y, width, height = xvfb.wait_for_window('Figure 1', child)
        # The image is saved before the window opens; the window's canvas
        # must show the same picture (the toolbar sits below it).
        saved = Image.open(train_log + '.jpg').convert('RGB')
        # Some matplotlib releases round the Tk canvas a pixel short.
        assert abs(width - saved.size[0]) <= 1 and height > saved.size[1]
        for attempt in range(50):
            screen = xvfb.screenshot()
            canvas = screen.crop((x, y, x + saved.size[0], y + saved.size[1]))
            if mean_difference(canvas, saved) < 3:
                break
            threading.Event().wait(0.1)
        assert len(canvas.getcolors(1 << 16) or ()) > 50, 'the window is blank'
        assert mean_difference(canvas, saved) < 3, 'the window does not show the figure'
        outside = screen.crop((x + width, y, screen.size[0], screen.size[1]))
        assert outside.getextrema() == ((0, 0),) * 3  # the black root: a real screenshot

        # show_logs has not returned while the window is up.
        assert child.poll() is None
        assert select.select([child.stdout], [], [], 0.3)[0] == []
        xvfb.close_window(window_id)
        out, err = communicate_in_time(child, 30.0)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, readable(err)
    assert to_text(out) == 'returned None with TkAgg\n'
    assert Image.open(train_log + '.jpg').format == 'JPEG'
