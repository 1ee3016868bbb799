"""Files the commands write: images and summaries, each written whole to a
temporary name beside its target and renamed over it, so that no reader
ever sees half a file and a failed write (a full disk, a missing
directory) leaves nothing behind but the error."""
from __future__ import absolute_import, division, print_function

import errno
import io
import os
import tempfile

# Image formats by file extension, as matplotlib's savefig names them.
IMAGE_FORMATS = {
    '.png': 'png',
    '.jpg': 'jpg',
    '.jpeg': 'jpg',
    '.svg': 'svg',
    '.pdf': 'pdf',
}


class WriteError(EnvironmentError):
    """A file could not be written; the message names it."""

    def __str__(self):
        return self.strerror


def image_format(path):
    """The format for an image path, or None for an extension that is not
    one of IMAGE_FORMATS."""
    return IMAGE_FORMATS.get(os.path.splitext(path)[1].lower())


def _creation_mode():
    """The mode a new file gets from open(): 0666 less the umask (mkstemp
    makes its files 0600)."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def write_atomically(path, data):
    """Writes the bytes `data` to `path` through a temporary file beside it,
    flushed to the disk before it takes the name. Raises WriteError, with
    the temporary file removed, when any step fails."""
    directory = os.path.dirname(os.path.abspath(path))
    try:
        descriptor, temporary = tempfile.mkstemp(
            prefix='.%s.' % os.path.basename(path), suffix='.tmp', dir=directory)
    except EnvironmentError as error:
        raise WriteError(error.errno, 'cannot write %s: %s' % (path, _reason(error)))
    try:
        try:
            os.fchmod(descriptor, _creation_mode())
            view = memoryview(data)
            while len(view):
                written = os.write(descriptor, view)
                view = view[written:]
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        os.rename(temporary, path)
    except EnvironmentError as error:
        remove_quietly(temporary)
        raise WriteError(error.errno, 'cannot write %s: %s' % (path, _reason(error)))
    except BaseException:  # Ctrl-C half way: no temporary file stays
        remove_quietly(temporary)
        raise


def save_figure(figure, path, **options):
    """Renders a matplotlib figure in the format of path's extension and
    writes it atomically; raises WriteError when the image cannot be
    written, ValueError for an extension that is not an image format."""
    image = render_figure(figure, path, **options)
    write_atomically(path, image)


def render_figure(figure, path, **options):
    """The bytes of the figure's image in the format of path's extension."""
    format_name = image_format(path)
    if format_name is None:
        raise ValueError('%s: the image format follows the extension, one of %s'
                         % (path, ', '.join(sorted(IMAGE_FORMATS))))
    buffer = io.BytesIO()
    figure.savefig(buffer, format=format_name, **options)
    return buffer.getvalue()


def _reason(error):
    return error.strerror or os.strerror(error.errno or errno.EIO)


def remove_quietly(path):
    try:
        os.unlink(path)
    except EnvironmentError:
        pass
