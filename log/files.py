"""The one way this package writes a file: whole, to a temporary name
beside the target, flushed to the disk, then renamed over the target, so
that no reader ever sees half a file and a failed write (a full disk, a
missing directory, Ctrl-C) leaves nothing behind but the error. Files
written together (a parsed log's X.train and X.test) are renamed only once
all of them are written, under a record of the renames that the next
writer or reader of either file completes if the writer was killed
between two of them. A file that is replaced keeps its permission bits;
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
import sys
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
        # A record of renames left by a killed writer lists temporaries that
        # would otherwise be taken for stale ones.
        finish_interrupted_renames(self.target)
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


# Files replaced together are renamed under a record, '.NAME.curvedeck-
# together' beside the first of them, that lists each temporary with the file
# it replaces. It is put in place once every temporary is written and synced,
# and removed once all are renamed: a writer killed between two renames
# leaves it, and the next writer or reader of any of the files (see
# finish_interrupted_renames) renames what is left, so that the files are
# never seen half replaced.
RECORD_SUFFIX = '.curvedeck-together'
RECORD_HEADER = b'curvedeck renames'


def _record_path(temporaries):
    first = temporaries[0].target
    return os.path.join(os.path.dirname(first), '.%s%s' % (os.path.basename(first), RECORD_SUFFIX))


def _as_bytes(path):
    """A path as the bytes the file system holds."""
    if isinstance(path, bytes):
        return path
    if hasattr(os, 'fsencode'):
        return os.fsencode(path)
    return path.encode(sys.getfilesystemencoding())


def _as_path(data):
    """The path of the bytes, as os.listdir gives paths."""
    return data if str is bytes else os.fsdecode(data)


def _sync_directory(directory):
    descriptor = os.open(directory or os.curdir, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _put_record(temporaries):
    """Writes the record of the renames, each path relative to the record's
    directory (which a moved tree keeps), and syncs it into place; returns
    its path."""
    record = _record_path(temporaries)
    directory = os.path.dirname(record)
    fields = [RECORD_HEADER]
    for temporary in temporaries:
        fields += [_as_bytes(os.path.relpath(temporary.temporary, directory)),
                   _as_bytes(os.path.relpath(temporary.target, directory))]
    writer = Temporary(record)
    writer.open()
    try:
        try:
            write_all(writer.descriptor, b'\0'.join(fields) + b'\0')
        except EnvironmentError as error:
            raise write_error(temporaries[0].path, error)
        writer.sync()
        writer.close()
        writer.rename()
        _sync_directory(directory)
    except BaseException:
        writer.discard()
        raise
    return record


def _renames_of_record(record):
    """The (temporary, target) pairs that a record lists, as paths; None for
    a file that is no whole record."""
    try:
        with open(record, 'rb') as record_file:
            data = record_file.read()
    except EnvironmentError:
        return None
    fields = data.split(b'\0')
    if fields[0] != RECORD_HEADER or fields[-1] != b'' or len(fields) % 2:
        return None
    directory = os.path.dirname(record)
    paths = [os.path.join(directory, _as_path(field)) for field in fields[1:-1]]
    return list(zip(paths[0::2], paths[1::2]))


def _finish_record(record):
    """Renames every temporary of the record that is still there over its
    file, then removes the record."""
    renames = _renames_of_record(record)
    for temporary, target in renames or ():
        if os.path.lexists(temporary):
            os.rename(temporary, target)
    os.unlink(record)


def finish_interrupted_renames(path):
    """Completes the renames of files replaced together that a writer killed
    between two of them left undone, in the directory of the file `path`
    names (links followed): after it, `path` and the files written with it
    are all new or all old. Quiet when it cannot: the files are then read as
    they are."""
    directory = os.path.dirname(os.path.realpath(path))
    try:
        names = os.listdir(directory)
    except EnvironmentError:
        return
    for name in names:
        if name.startswith('.') and name.endswith(RECORD_SUFFIX):
            try:
                _finish_record(os.path.join(directory, name))
            except EnvironmentError:
                pass


def _rename_all(temporaries):
    """Renames each temporary over its file; an interruption (Ctrl-C) half
    way still renames those left before it goes on."""
    try:
        for temporary in temporaries:
            temporary.rename()
    except Exception:
        raise
    except BaseException:
        for temporary in temporaries:
            if not temporary.renamed and os.path.lexists(temporary.temporary):
                temporary.rename()
        raise


@contextlib.contextmanager
def replacing_together(paths):
    """Opens a temporary file beside each of `paths` and yields their
    descriptors in order; when the block ends without an error every file is
    synced, then all are renamed over their paths, so that the files are
    replaced together: a failure before the renames (a full disk, a
    read-only directory, Ctrl-C, SIGKILL) leaves every old file as it was,
    and a SIGKILL between two renames leaves a record by which the next
    writer or reader completes them. A failure removes every temporary; an
    EnvironmentError comes out as a WriteError naming the path it was met
    on (for one raised in the block, the first path, unless the block
    raised a WriteError itself)."""
    temporaries = [Temporary(path) for path in paths]
    record = None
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
        if len(temporaries) > 1:
            record = _put_record(temporaries)
        _rename_all(temporaries)
    except BaseException:  # Ctrl-C half way too: no temporary file stays
        for temporary in temporaries:
            temporary.discard()
        raise
    finally:
        if record is not None:
            remove_quietly(record)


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
