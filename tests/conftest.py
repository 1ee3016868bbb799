from __future__ import absolute_import, division, print_function

import os
import shutil
import sys

import pytest

# The tests draw off screen unless a test chooses otherwise, whatever the
# user's own matplotlib settings say.
os.environ['MPLBACKEND'] = 'Agg'

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Another build of the extension (tools/test-asan.sh makes one) is tested
# instead of the in-place one when CURVEDECK_BUILD_DIR names the directory
# that holds its package log/.
if os.environ.get('CURVEDECK_BUILD_DIR'):
    sys.path.insert(0, os.path.abspath(os.environ['CURVEDECK_BUILD_DIR']))

import support  # noqa: E402 (needs the path above)
from support.xserver import XServer  # noqa: E402


def pytest_configure(config):
    # make test runs every test on 2.7 and the newest Python 3; make
    # test-others, on the interpreters between, leaves out the heavy ones
    # (fuzz loops, huge logs, kill tables, extra builds), whose faults lie in
    # code that does not change with the interpreter.
    config.addinivalue_line('markers', 'heavy: long; left out by make test-others')


@pytest.fixture(scope='session')
def long_log(tmpdir_factory):
    """A console log of support.runs_fuzzing.LONG_LOG_SIZE bytes, long
    enough that reading it takes a while: written once, for every test that
    interrupts a read."""
    from support import runs_fuzzing
    directory = tmpdir_factory.mktemp('long')
    path = runs_fuzzing.write_long_console_log(str(directory.join('long.log')),
                                               runs_fuzzing.LONG_LOG_SIZE)
    yield path
    shutil.rmtree(str(directory))


@pytest.fixture(scope='session')
def long_event_file(tmpdir_factory):
    """An event file of 128 MiB of scalars, long enough that scanning it
    takes a while (16 blocks on one thread): written once, for every test
    that needs one."""
    from log import runlog
    from support import event_records
    directory = tmpdir_factory.mktemp('events')
    path = str(directory.join('events.out.tfevents.1.host'))
    tags = ['loss_a', 'loss_b', 'lr_abc', 'top1_a']
    # A record of one value: framing 16 bytes, the event 25 around its tag.
    steps = (128 << 20) // ((41 + len(tags[0])) * len(tags))
    with open(path, 'wb') as out:
        for block in event_records.scalar_file_records(
                tags, steps, crc=lambda data: runlog.crc32c(data, 'best')):
            out.write(block)
    yield path
    shutil.rmtree(str(directory))


@pytest.fixture(scope='module')
def xvfb():
    """A private X server (support.xserver.XServer), one per test module."""
    server = XServer()
    yield server
    server.stop()


@pytest.fixture
def module_globals():
    """A support.Rebinding of the module's globals (and of builtins, with
    set_builtin), undone when the test ends."""
    with support.Rebinding() as rebinding:
        yield rebinding
