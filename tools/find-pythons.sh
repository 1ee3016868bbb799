#!/bin/sh
# Finds the CPython interpreters that curvedeck supports and that can build
# it (they run and have their development headers, Python.h).
#
#   tools/find-pythons.sh              "X.Y PATH" for every supported version found
#   tools/find-pythons.sh --versions   the versions found, "2.7 3.8 ...", oldest first
#   tools/find-pythons.sh --newest3    "X.Y PATH" of the newest Python 3 found
#   tools/find-pythons.sh X.Y          the path of that version's interpreter
#
# Each version is looked for in turn as $PYTHON (when it is that version),
# then as pythonX.Y on PATH, then as the newest X.Y.Z under pyenv's versions
# directory. A version that is not found is left out of the lists; asked for
# by name, it is an error (one line, exit 1).
set -u

SUPPORTED="2.7 3.8 3.9 3.10 3.11 3.12 3.13"

# When $1 runs as CPython $2 and has Python.h, prints the interpreter's own
# path (a pyenv shim resolves to the interpreter it runs); otherwise fails.
usable() {
    "$1" -c 'import os, platform, sys, sysconfig
wanted = tuple(int(part) for part in sys.argv[1].split("."))
headers = os.path.join(sysconfig.get_paths()["include"], "Python.h")
if sys.version_info[:2] != wanted or platform.python_implementation() != "CPython":
    sys.exit(1)
if not os.path.exists(headers):
    sys.exit(1)
print(sys.executable)' "$2" 2>/dev/null
}

pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")

# Prints the interpreter of version $1, or nothing.
find_version() {
    if [ -n "${PYTHON:-}" ] && usable "$PYTHON" "$1"; then
        return
    fi
    if candidate=$(command -v "python$1" 2>/dev/null) && usable "$candidate" "$1"; then
        return
    fi
    # Release directories only (3.13.0, not 3.13.0t or 3.13-dev), newest
    # patch first.
    for directory in $(ls -d "$pyenv_root/versions/$1".* 2>/dev/null \
                       | grep -E "/$1\.[0-9]+\$" | sort -t. -k3,3nr); do
        if usable "$directory/bin/python$1" "$1"; then
            return
        fi
    done
}

case "${1:-}" in
    '' | --versions | --newest3)
        found=""
        newest3=""
        for version in $SUPPORTED; do
            path=$(find_version "$version")
            [ -n "$path" ] || continue
            found="$found $version"
            case $version in 3.*) newest3="$version $path" ;; esac
            [ -z "${1:-}" ] && echo "$version $path"
        done
        if [ "${1:-}" = --versions ]; then
            echo $found
        elif [ "${1:-}" = --newest3 ]; then
            [ -n "$newest3" ] || { echo "no Python 3 ($SUPPORTED) found" >&2; exit 1; }
            echo "$newest3"
        fi
        ;;
    -*)
        echo "usage: tools/find-pythons.sh [--versions | --newest3 | X.Y]" >&2
        exit 2
        ;;
    *)
        case " $SUPPORTED " in
            *" $1 "*) ;;
            *) echo "curvedeck supports CPython $SUPPORTED, not $1" >&2; exit 1 ;;
        esac
        path=$(find_version "$1")
        if [ -z "$path" ]; then
            echo "no CPython $1 with its development headers (Python.h) found: install it" \
                 "(pyenv install $1), or run with PYTHON=/path/to/python$1" >&2
            exit 1
        fi
        echo "$path"
        ;;
esac
