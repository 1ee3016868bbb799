"""`python -m log`: the command line of log.cli."""
from __future__ import absolute_import

import sys

try:
    from log.cli import main
except KeyboardInterrupt:
    # Ctrl-C while the command line (numpy under the reader) is still being
    # imported, before errors.run_reporting can take it: the same quiet end
    # as Ctrl-C later, 128 + SIGINT.
    sys.exit(130)

if __name__ == '__main__':
    sys.exit(main())
