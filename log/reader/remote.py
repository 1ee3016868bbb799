"""Logs in shared or object storage: a RUN given as a URL that fsspec opens
(s3://bucket/exp/, gs://..., hdfs://..., ssh://...), configured the way
fsspec and the cloud tools are (their environment variables and config
files), with no settings of curvedeck's own. Python 3 only, with fsspec and
the file system of the URL's scheme installed (pip install
'curvedeck[remote]' brings s3fs).

A remote log is read through a local copy that mirrors it: a Mirror lists
the URL's files once per sync (a directory is walked once) and fetches of
each only the bytes it does not hold yet, by ranges, so that a log that
grows is never fetched whole again; a file that shrank or was replaced by
a shorter one is fetched again from its start. The readers then read the
copy as any local log, and --watch syncs it before each poll. Messages
name the URL, never the copy (see shown_as_given).

    mirror = Mirror('s3://bucket/exp/')
    mirror.sync()              # mirror.path: the local copy of exp/
    ...
    mirror.remove()
"""
from __future__ import absolute_import, division, print_function

import os
import re
import shutil
import tempfile

from log.reader.log_file import RunLogError

# A URL: a scheme of two letters or more (so that a Windows drive letter is
# none), then '://'.
URL = re.compile(r'[A-Za-z][A-Za-z0-9+.-]+://')
# What a fetch asks for at most at once.
FETCH_BYTES = 64 * 1024 * 1024

try:
    MISSING, DENIED = FileNotFoundError, PermissionError
except NameError:  # Python 2, which reads no URL
    MISSING = DENIED = ()

NEEDS_FSSPEC = ("%s: reading logs from a URL needs Python 3 and fsspec with the file system of "
                "its scheme (pip install 'curvedeck[remote]')")


def is_url(path):
    return bool(path) and URL.match(path) is not None


def _file_system(url):
    """(fsspec file system, path within it) of a URL; RunLogError when
    fsspec or the file system of its scheme is missing."""
    try:
        import fsspec.core
    except ImportError:
        raise RunLogError(NEEDS_FSSPEC % url)
    try:
        return fsspec.core.url_to_fs(url)
    except (ImportError, ValueError) as error:
        raise RunLogError('%s: %s' % (url, error))


def _reason(error):
    """The one-line reason of a storage failure: a missing bucket or key,
    a denied access, a store that cannot be reached."""
    if isinstance(error, MISSING):
        return 'no such file or directory'
    if isinstance(error, DENIED):
        return 'access denied'
    return str(error).strip() or type(error).__name__


class Mirror(object):
    """The local copy of the files below one URL: `path` is the copy of the
    URL itself (a file, or a directory of the files below it), in a
    temporary directory of its own, named as the URL's last part so that
    the runs read from it have the names they have in the store."""

    def __init__(self, url):
        self.url = url
        self.file_system, self.root = _file_system(url)
        self.directory = tempfile.mkdtemp(prefix='curvedeck-remote-')
        name = os.path.basename(self.root.rstrip('/')) or 'remote'
        self.path = os.path.join(self.directory, name)

    def sync(self):
        """Brings the copy up to date: the files below the URL listed once,
        and of each only the bytes the copy lacks fetched. Raises
        RunLogError naming the URL when the store cannot be read."""
        try:
            listed = self._listing()
            for remote_path, size in listed:
                self._fetch(remote_path, self._local_path(remote_path), size)
        except RunLogError:
            raise
        except Exception as error:  # the store's own errors: botocore's, aiohttp's, OSError
            raise RunLogError('%s: %s' % (self.url, _reason(error)))

    def _listing(self):
        """(path, size) of each file below the URL, or of the URL's file."""
        info = self.file_system.info(self.root)
        if info.get('type') != 'directory':
            return [(self.root, info.get('size') or 0)]
        found = self.file_system.find(self.root, detail=True)
        return sorted((path, entry.get('size') or 0) for path, entry in found.items()
                      if entry.get('type') != 'directory')

    def _local_path(self, remote_path):
        root = self.root.rstrip('/')
        if remote_path.rstrip('/') == root:
            return self.path
        relative = remote_path[len(root):].lstrip('/')
        parts = [part for part in relative.split('/') if part not in ('', '.', '..')]
        return os.path.join(self.path, *parts)

    def _fetch(self, remote_path, local_path, size):
        """Appends to the copy the bytes of the remote file past what it
        holds; a remote file shorter than the copy is fetched again whole."""
        held = os.path.getsize(local_path) if os.path.exists(local_path) else 0
        if size == held:
            return
        folder = os.path.dirname(local_path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
        start = held if size > held else 0
        with open(local_path, 'ab' if start else 'wb') as copy:
            while start < size:
                end = min(size, start + FETCH_BYTES)
                data = self.file_system.cat_file(remote_path, start=start, end=end)
                if not data:
                    break
                copy.write(data)
                start += len(data)

    def shown_as_given(self, message):
        """The message with the copy's paths shown as the URL's."""
        return message.replace(self.path, self.url.rstrip('/'))

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def read(url, read_local, *arguments, **options):
    """read_local (the reader's read) of the run at a URL, through a copy
    removed once it is read; the run keeps the URL as its path."""
    mirror = Mirror(url)
    try:
        mirror.sync()
        try:
            run = read_local(mirror.path, *arguments, **options)
        except RunLogError as error:
            raise RunLogError(mirror.shown_as_given(str(error)))
    finally:
        mirror.remove()
    run.path = url
    return run
