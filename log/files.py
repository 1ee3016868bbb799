"""The one way this package writes a file: whole, to a temporary name
beside the target, flushed to the disk, then renamed over the target, so
that no reader ever sees half a file and a failed write (a full disk, a
missing directory, Ctrl-C) leaves nothing behind but the error. A file
that is replaced keeps its permission bits; a new one gets the mode that
open() would give it.

It imports nothing of the package: the reader's converter, the summary and
the drawing all write through it."""
from __future__ import absolute_import, division, print_function

import contextlib
import errno
import os
import stat
import tempfile


class WriteError(EnvironmentError):
    """A file could not be written; the message names it."""

    def __str__(self):
        return self.strerror


def _reason(error):
    return error.strerror or os.strerror(error.errno or errno.EIO)


def write_error(path, error):
    return WriteError(error.errno, 'cannot write %s: %s' % (path, _reason(error)))


def _mode_for(path):
    """The permission bits the file at `path` will have: those of the file it
    replaces, else 0666 less the umask (mkstemp makes its files 0600)."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except EnvironmentError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def remove_quietly(path):
    try:
        os.unlink(path)
    except EnvironmentError:
        pass


@contextlib.contextmanager
def replacing(path):
    """Opens a temporary file beside `path` and yields its descriptor; when
    the block ends without an error the file is synced and renamed to
    `path`. Any failure removes the temporary file; an EnvironmentError
    comes out as a WriteError naming `path`."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        descriptor, temporary = tempfile.mkstemp(
            prefix='.%s.' % os.path.basename(path), suffix='.tmp', dir=directory)
    except EnvironmentError as error:
        raise write_error(path, error)
    try:
        try:
            os.fchmod(descriptor, _mode_for(path))
            yield descriptor
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        os.rename(temporary, path)
    except EnvironmentError as error:
        remove_quietly(temporary)
        if isinstance(error, WriteError):
            raise
        raise write_error(path, error)
    except BaseException:  # Ctrl-C half way: no temporary file stays
        remove_quietly(temporary)
        raise


def write_all(descriptor, data):
    """Writes every byte of `data` to the descriptor."""
    view = memoryview(data)
    while len(view):
        written = os.write(descriptor, view)
        view = view[written:]


def write_atomically(path, data):
    """Writes the bytes `data` to `path` through replacing(); raises
    WriteError when any step fails."""
    with replacing(path) as descriptor:
        write_all(descriptor, data)
