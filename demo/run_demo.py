"""The demo: show_logs on the sample run that ships in demo/.

    python demo/run_demo.py [--out DIR] [--scale N]

Copies the sample run's parsed logs, demo/run.log.train and
demo/run.log.test, into DIR (default demo/out/, which git ignores) so that
the image, which show_logs writes beside the training log, lands there and
the repository stays clean. Prints where the JPEG went. With a display the figure is shown and the demo ends when its window
is closed; without one it is drawn off screen and only saved.
"""
from __future__ import print_function

import argparse
import os
import shutil
import sys

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(DEMO_DIR))

from log.drawing import backend  # noqa: E402 (needs the path above)

LOGS = ('run.log.train', 'run.log.test')


def main(argv):
    parser = argparse.ArgumentParser(description='Plot the sample training run.')
    parser.add_argument('--out', default=os.path.join(DEMO_DIR, 'out'),
                        help='directory for the logs and the image (default: demo/out)')
    # The sample test log has 21 rows: sampling every row keeps all of them.
    parser.add_argument('--scale', type=int, default=1,
                        help='plot every N-th row of each log (default: %(default)s)')
    arguments = parser.parse_args(argv)

    chosen = backend.choose_backend()
    from log import curvedeck  # imports pyplot: after the backend is chosen

    if not os.path.isdir(arguments.out):
        os.makedirs(arguments.out)
    train_log, test_log = [os.path.join(arguments.out, name) for name in LOGS]
    for name, copy in zip(LOGS, (train_log, test_log)):
        shutil.copyfile(os.path.join(DEMO_DIR, name), copy)

    image = train_log + '.jpg'
    if chosen.lower() == backend.OFF_SCREEN.lower():
        print('backend %s: drawing off screen' % chosen)
    else:
        print('backend %s: close the window to finish' % chosen)
    sys.stdout.flush()
    curvedeck.show_logs(train_log, test_log, arguments.scale)
    print('image: %s' % image)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
