"""The one atomic writer, log/files.py: several files replaced together or
not at all, errors that name the output, never the temporary."""
from __future__ import absolute_import, division, print_function

import errno
import os

import pytest

from log import files
from support.console_logs import read_bytes, write_bytes


def write_first_then_fail(failure):
    def block(descriptors):
        files.write_all(descriptors[0], b'new first\n')
        raise failure
    return block


@pytest.mark.parametrize('block, caught, message', [
    (write_first_then_fail(OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))), files.WriteError,
     'cannot write {first}: %s' % os.strerror(errno.ENOSPC)),
    (write_first_then_fail(KeyboardInterrupt()), KeyboardInterrupt, ''),
    (write_first_then_fail(ValueError('a bug')), ValueError, 'a bug'),
], ids=['full-disk', 'ctrl-c', 'any-error'])
def test_a_failure_in_the_block_keeps_every_old_file(tmpdir, block, caught, message):
    first = write_bytes(tmpdir.join('run.log.train'), b'old first\n')
    second = write_bytes(tmpdir.join('run.log.test'), b'old second\n')
    with pytest.raises(caught) as raised:
        with files.replacing_together([first, second]) as descriptors:
            block(descriptors)
    assert str(raised.value) == message.format(first=first)
    assert (read_bytes(first), read_bytes(second)) == (b'old first\n', b'old second\n')
    assert sorted(tmpdir.listdir()) == sorted([tmpdir.join('run.log.train'),
                                               tmpdir.join('run.log.test')])


def test_an_output_that_is_a_directory_fails_before_any_file_is_replaced(tmpdir):
    first = write_bytes(tmpdir.join('run.log.train'), b'old first\n')
    second = str(tmpdir.mkdir('run.log.test'))
    with pytest.raises(files.WriteError) as raised:
        with files.replacing_together([first, second]) as descriptors:
            for descriptor in descriptors:
                files.write_all(descriptor, b'new\n')
    assert str(raised.value) == 'cannot write %s: %s' % (second, os.strerror(errno.EISDIR))
    assert read_bytes(first) == b'old first\n'
    assert sorted(path.basename for path in tmpdir.listdir()) == ['run.log.test', 'run.log.train']


def test_replaced_together_when_the_block_ends(tmpdir):
    paths = [str(tmpdir.join(name)) for name in ('a.train', 'a.test')]
    with files.replacing_together(paths) as descriptors:
        for descriptor, data in zip(descriptors, [b'train\n', b'test\n']):
            files.write_all(descriptor, data)
    assert [read_bytes(path) for path in paths] == [b'train\n', b'test\n']
    assert sorted(path.basename for path in tmpdir.listdir()) == ['a.test', 'a.train']
