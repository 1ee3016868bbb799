#!/usr/bin/env bash
# The whole test suite against log.curvedeck built with AddressSanitizer and
# UndefinedBehaviorSanitizer, on one interpreter: $PYTHON, by default the
# project's 2.7 environment (make test-asan runs it on 2.7 and the newest
# Python 3).
#
# Every extension of setup.py is built into build/asan/X.Y/ (never over the
# in-place builds in log/, which the ordinary suite uses) beside a copy of the
# package's Python files, and the suite is pointed at it with
# CURVEDECK_BUILD_DIR. The interpreter itself is not instrumented, so the
# ASan runtime is preloaded; tests' subprocesses inherit it. Leak detection
# is off: the interpreter keeps much of what it allocates until exit, by
# design.
#
# Any sanitizer report fails the run. A report ends the process with an
# abort. pytest captures only sys.stdout and sys.stderr here, not the file
# descriptors, so a report printed by the test process itself reaches the
# log below; ASan also writes each report, a subprocess's too, to a file under
# build/asan/X.Y/reports/. (UBSan, run beside a preloaded ASan, can only print.)
#
# Arguments go to pytest; unless they name tests, the suite in tests/ runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

python=${PYTHON:-$root/.envs/2.7/bin/python}
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
out=$root/build/asan/$version
lib=$out/lib
reports=$out/reports

echo "test-asan: building the sanitized extensions for Python $version into $lib"
rm -rf "$lib" "$reports"
mkdir -p "$lib" "$reports"
CURVEDECK_STRICT=1 CURVEDECK_SANITIZE=1 "$python" setup.py -q build_ext --force \
    --build-lib "$lib" --build-temp "$out/tmp"
# The package's Python files and its data (the report's page script).
(cd log && find . \( -name "*.py" -o -name "*.js" \) -exec cp --parents {} "$lib/log/" \;)
# Each extension that setup.py declares, under this interpreter's file name
# (curvedeck.so on 2.7, curvedeck.cpython-3XY-....so on 3.x).
"$python" - "$lib" <<'PYTHON'
import os, sys, sysconfig
import setuptools
# setup.py run with setup() replaced by a recorder of its arguments.
arguments = {}
setuptools.setup = lambda **keywords: arguments.update(keywords)
exec(compile(open('setup.py').read(), 'setup.py', 'exec'),
     {'__name__': '__main__', '__file__': os.path.abspath('setup.py')})
suffix = sysconfig.get_config_var('EXT_SUFFIX') or sysconfig.get_config_var('SO')
names = [extension.name for extension in arguments['ext_modules']]
missing = [name for name in names
           if not os.path.exists(os.path.join(sys.argv[1], *name.split('.')) + suffix)]
if missing:
    sys.exit('test-asan: not built: %s' % ', '.join(missing))
print('test-asan: built %s' % ', '.join(names))
PYTHON

runtime=$(g++ -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
    echo "test-asan: no ASan runtime ($runtime)" >&2
    exit 1
fi

# The C++ runtime goes in right after ASan: the interpreter does not link
# it, and ASan's interceptor of C++ throws (which libraries built with
# pybind11, such as the newest matplotlib, use) must find the real one.
cxx_runtime=$(g++ -print-file-name=libstdc++.so)

export CURVEDECK_BUILD_DIR=$lib
export LD_PRELOAD="$runtime $cxx_runtime${LD_PRELOAD:+ $LD_PRELOAD}"
# halt_on_error and abort_on_error: the first report ends the process with
# an abort, which no test can mistake for an ordinary failure.
asan_options=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_odr_violation=0
export ASAN_OPTIONS="$asan_options:log_path=$reports/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"

# Tests that build throwaway extensions must not pick up the sanitizer flags.
unset CURVEDECK_SANITIZE

log=$out/pytest.log
# The suite in tests/ unless the arguments name what to run (a file,
# directory or test id that exists; an option's value does not count).
paths=0
for argument in "$@"; do
    if [ "${argument#-}" = "$argument" ] && [ -e "${argument%%::*}" ]; then
        paths=1
    fi
done
if [ "$paths" -eq 0 ]; then
    set -- "$@" tests
fi
echo "test-asan: running pytest $* with $runtime preloaded"
pytest_status=0
"$python" -m pytest --capture=sys "$@" 2>&1 | tee "$log" || pytest_status=${PIPESTATUS[0]}
status=$pytest_status
if [ "$pytest_status" -ge 128 ]; then
    echo "test-asan: pytest was killed by signal $((pytest_status - 128))" \
        "(6 is the abort that ends a sanitizer report)" >&2
fi

found_reports=$(find "$reports" -type f | sort)
if [ -n "$found_reports" ]; then
    echo "test-asan: sanitizer reports:" >&2
    for report in $found_reports; do
        echo "==== $report" >&2
        cat "$report" >&2
    done
    status=1
fi
if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$log"; then
    echo "test-asan: a sanitizer report is in the test output ($log)" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "test-asan: FAILED (status $status)" >&2
else
    echo "test-asan: passed"
fi
exit "$status"
