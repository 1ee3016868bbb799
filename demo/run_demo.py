"""The demo: the tool on the sample run that ships in demo/.

    python demo/run_demo.py [--out DIR] [--scale N]

Copies the sample run (demo/run.log, the console log that training printed,
and its parsed logs demo/run.log.train and demo/run.log.test) into DIR
(default demo/out/, which git ignores), so that the images, which both
commands write beside the logs, land there and the repository stays clean.

Then it runs `curvedeck plot DIR/run.log`, which prints where its image went
and the summary of the run, and then the module's own
log.curvedeck.show_logs on the parsed logs, and prints where its JPEG went.
With a display each figure is shown in turn, and the demo goes on when its
window is closed; without one both are drawn off screen and only saved.
demo/plot.png, the picture in the README, is plot's image of this run.
"""
from __future__ import print_function

import argparse
import os
import shutil
import sys

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(DEMO_DIR))

from log import cli  # noqa: E402 (needs the path above)
from log.drawing import backend  # noqa: E402

CONSOLE_LOG = 'run.log'
LOGS = (CONSOLE_LOG, 'run.log.train', 'run.log.test')


def main(argv):
    parser = argparse.ArgumentParser(description='Plot the sample training run.')
    parser.add_argument('--out', default=os.path.join(DEMO_DIR, 'out'),
                        help='directory for the logs and the images (default: demo/out)')
    # The sample test log has 21 rows: sampling every row keeps all of them.
    parser.add_argument('--scale', type=int, default=1,
                        help='show_logs draws every N-th row of each log (default: %(default)s)')
    arguments = parser.parse_args(argv)

    chosen = backend.choose_backend()
    if not os.path.isdir(arguments.out):
        os.makedirs(arguments.out)
    console_log, train_log, test_log = [os.path.join(arguments.out, name) for name in LOGS]
    for name in LOGS:
        shutil.copyfile(os.path.join(DEMO_DIR, name), os.path.join(arguments.out, name))

    if chosen.lower() == backend.OFF_SCREEN.lower():
        print('backend %s: drawing off screen' % chosen)
    else:
        print('backend %s: close each window to go on' % chosen)
    print('curvedeck plot %s' % console_log)
    sys.stdout.flush()
    status = cli.main(['plot', console_log])
    if status:
        return status

    from log import curvedeck  # imports pyplot: after the backend is chosen
    print('log.curvedeck.show_logs(%r, %r, scale=%d)' % (train_log, test_log, arguments.scale))
    sys.stdout.flush()
    curvedeck.show_logs(train_log, test_log, scale=arguments.scale)
    print('image: %s' % (train_log + '.jpg'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
