#!/bin/sh
# Prints the path of a CPython 2.7 interpreter that has its development
# headers: $PYTHON if set, else a python2.7 on PATH that runs, else the newest
# 2.7.x under pyenv's versions directory.
set -u

has_headers() {
    "$1" -c 'import sys, os, sysconfig
sys.exit(0 if sys.version_info[:2] == (2, 7) and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)' >/dev/null 2>&1
}

fail() {
    echo "curvedeck needs CPython 2.7 with its development headers (Python.h): $1; install it, or run with PYTHON=/path/to/python2.7" >&2
    exit 1
}

if [ -n "${PYTHON:-}" ]; then
    has_headers "$PYTHON" || fail "PYTHON=$PYTHON is not one"
    command -v "$PYTHON"
    exit 0
fi

if candidate=$(command -v python2.7 2>/dev/null) && has_headers "$candidate"; then
    echo "$candidate"
    exit 0
fi

root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
newest=$(ls -d "$root"/versions/2.7.* 2>/dev/null | sort -t. -k3,3n | tail -n 1)
if [ -n "$newest" ] && has_headers "$newest/bin/python2.7"; then
    echo "$newest/bin/python2.7"
    exit 0
fi

fail "none found"
