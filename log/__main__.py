"""`python -m log`: the command line of log.cli."""
from __future__ import absolute_import

import sys

from log.cli import main

if __name__ == '__main__':
    sys.exit(main())
