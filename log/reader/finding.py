"""Which files are logs: the kind of a file told from its first bytes by the
C++ reader's own test, and the runs that a directory holds."""
from __future__ import absolute_import, division, print_function

import os

from log import runlog
from log.reader.names import TEST_SUFFIX, TRAIN_SUFFIX

# How much of a file is read to tell its kind: the first lines of a
# console log may be other programs' messages.
SNIFF_BYTES = 1 << 16


def log_kind(path):
    """'console', 'parsed' or None (no log, or a file that cannot be read),
    from the first bytes of the file."""
    try:
        with open(path, 'rb') as log_file:
            start = log_file.read(SNIFF_BYTES)
    except EnvironmentError:
        return None
    return runlog.log_kind(start)


def runs_in_directory(directory):
    """The logs of the runs in a directory, by name: its parsed training logs
    (X.train, read with their X.test) and its console logs; when a console
    log X sits beside the X.train made from it, the console log stands for
    both. Hidden files and everything else are passed over."""
    names = sorted(name for name in os.listdir(directory) if not name.startswith('.'))
    console, parsed = [], []
    for name in names:
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.endswith(TEST_SUFFIX):
            continue
        if name.endswith(TRAIN_SUFFIX):
            parsed.append(name)
        elif log_kind(path) == 'console':
            console.append(name)
    parsed = [name for name in parsed if name[:-len(TRAIN_SUFFIX)] not in console]
    return [os.path.join(directory, name) for name in sorted(console + parsed)]
