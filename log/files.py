"""The one way this package writes a file: whole, to a temporary name
beside the target, flushed to the disk, then renamed over the target, so
that no reader ever sees half a file and a failed write (a full disk, a
missing directory, Ctrl-C) leaves nothing behind but the error. Files
written together (a parsed log's X.train and X.test) are renamed only once
all of them are written. A file that is replaced keeps its permission bits;
a new one gets the mode that open() would give it. A symbolic link at the
path is followed: the file it names is replaced, the link stays. Errors
name the path the caller gave, never the temporary.

It imports nothing of the package: the reader's converter, the summary and
the drawing all write through it."""
from __future__ import absolute_import, division, print_function

import contextlib
import errno
import os
import re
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


# A temporary file is named after the file it replaces, '.NAME.curvedeck-
# XXXXXXXX.tmp' beside it, so that a writer killed half way (SIGKILL, a power
# cut) leaves a name the next writer of NAME knows as its own.
TEMPORARY_MARK = '.curvedeck-'
TEMPORARY_SUFFIX = '.tmp'
# The random part that mkstemp puts in a name: 6 letters, digits or '_' on
# Python 2 (either case), 8 on Python 3 (lower case).
_RANDOM_PART = re.compile(r'[A-Za-z0-9_]+\Z')


def temporary_prefix(target):
    return '.%s%s' % (os.path.basename(target), TEMPORARY_MARK)


def is_temporary_of(name, target):
    """Whether the file name `name` is one of the temporaries that a write of
    `target` makes."""
    prefix = temporary_prefix(target)
    if not (name.startswith(prefix) and name.endswith(TEMPORARY_SUFFIX)):
        return False
    return bool(_RANDOM_PART.match(name[len(prefix):-len(TEMPORARY_SUFFIX)]))


def remove_stale_temporaries(target):
    """Removes the temporaries of `target` that an earlier, killed writer
    left beside it; nothing else."""
    directory = os.path.dirname(target)
    try:
        names = os.listdir(directory)
    except EnvironmentError:
        return
    for name in names:
        if is_temporary_of(name, target):
            remove_quietly(os.path.join(directory, name))


class Temporary(object):
    """The temporary file that will replace one output: the path the caller
    named (which errors carry), the file it names (links followed, so that a
    symbolic link stays one), the temporary's path and its open descriptor
    (None once closed)."""

    def __init__(self, path):
        self.path = path
        self.target = os.path.realpath(path)
        self.temporary = None
        self.descriptor = None
        self.renamed = False

    def open(self):
        if os.path.isdir(self.target):
            # Found now, not by the rename, when another file may be renamed.
            raise write_error(self.path, OSError(errno.EISDIR, os.strerror(errno.EISDIR)))
        remove_stale_temporaries(self.target)
        try:
            self.descriptor, self.temporary = tempfile.mkstemp(
                prefix=temporary_prefix(self.target), suffix=TEMPORARY_SUFFIX,
                dir=os.path.dirname(self.target))
            os.fchmod(self.descriptor, _mode_for(self.target))
        except EnvironmentError as error:
            raise write_error(self.path, error)

    def sync(self):
        try:
            os.fsync(self.descriptor)
        except EnvironmentError as error:
            raise write_error(self.path, error)

    def close(self):
        descriptor, self.descriptor = self.descriptor, None
        try:
            os.close(descriptor)
        except EnvironmentError as error:
            raise write_error(self.path, error)

    def rename(self):
        try:
            os.rename(self.temporary, self.target)
        except EnvironmentError as error:
            raise write_error(self.path, error)
        self.renamed = True

    def discard(self):
        """Closes and removes the temporary, when it is still there."""
        if self.descriptor is not None:
            descriptor, self.descriptor = self.descriptor, None
            try:
                os.close(descriptor)
            except EnvironmentError:
                pass
        if self.temporary is not None and not self.renamed:
            remove_quietly(self.temporary)


@contextlib.contextmanager
def replacing_together(paths):
    """Opens a temporary file beside each of `paths` and yields their
    descriptors in order; when the block ends without an error every file is
    synced, then all are renamed over their paths one after the other, so
    that the files are replaced together: a failure before the renames (a
    full disk, a read-only directory, Ctrl-C, SIGKILL) leaves every old file
    as it was. Only a failure between two renames, a few system calls, can
    split them. A failure removes every temporary; an EnvironmentError comes
    out as a WriteError naming the path it was met on (for one raised in the
    block, the first path, unless the block raised a WriteError itself)."""
    temporaries = [Temporary(path) for path in paths]
    try:
        for temporary in temporaries:
            temporary.open()
        try:
            yield [temporary.descriptor for temporary in temporaries]
        except EnvironmentError as error:
            if isinstance(error, WriteError):
                raise
            raise write_error(paths[0], error)
        for temporary in temporaries:
            temporary.sync()
            temporary.close()
        for temporary in temporaries:
            temporary.rename()
    except BaseException:  # Ctrl-C half way too: no temporary file stays
        for temporary in temporaries:
            temporary.discard()
        raise


@contextlib.contextmanager
def naming_failures(path):
    """Turns an EnvironmentError of the block into a WriteError naming
    `path`: for the writes of a block of replacing_together, which names
    the first path alone."""
    try:
        yield
    except EnvironmentError as error:
        if isinstance(error, WriteError):
            raise
        raise write_error(path, error)


@contextlib.contextmanager
def replacing(path):
    """replacing_together of the one path: yields the descriptor of a
    temporary file beside `path` (links followed), renamed to it when the
    block ends without an error."""
    with replacing_together([path]) as descriptors:
        yield descriptors[0]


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
