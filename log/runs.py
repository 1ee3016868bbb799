"""The reader's public name, as programs have imported it:
`from log import runs` is the package log.reader (see its docstring)."""
from __future__ import absolute_import

import sys

from log import reader

sys.modules[__name__] = reader
