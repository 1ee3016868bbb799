#!/usr/bin/env bash
# The whole test suite against log.curvedeck built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# The extension is built into build/asan/ (never over log/curvedeck.so, which
# the ordinary suite uses) beside a copy of the package's Python files, and
# the suite is pointed at it with CURVEDECK_BUILD_DIR. The interpreter itself
# is not instrumented, so the ASan runtime is preloaded; tests' subprocesses
# inherit it. Leak detection is off: the interpreter keeps much of what it
# allocates until exit, by design.
#
# Any sanitizer report fails the run. A report ends the process with an
# abort. pytest captures only sys.stdout and sys.stderr here, not the file
# descriptors, so a report printed by the test process itself reaches the
# log below; ASan also writes each report, a subprocess's too, to a file under
# build/asan/reports/. (UBSan, run beside a preloaded ASan, can only print.)
#
# Arguments go to pytest; without a path among them the suite in tests/ runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

python=${PYTHON:-$root/.venv/bin/python}
out=$root/build/asan
lib=$out/lib
reports=$out/reports

echo "test-asan: building the sanitized extension into $lib"
rm -rf "$lib" "$reports"
mkdir -p "$lib" "$reports"
CURVEDECK_SANITIZE=1 "$python" setup.py -q build_ext --force \
    --build-lib "$lib" --build-temp "$out/tmp"
cp log/*.py "$lib/log/"
test -f "$lib/log/curvedeck.so"

runtime=$(g++ -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
    echo "test-asan: no ASan runtime ($runtime)" >&2
    exit 1
fi

export CURVEDECK_BUILD_DIR=$lib
export LD_PRELOAD="$runtime${LD_PRELOAD:+ $LD_PRELOAD}"
# halt_on_error and abort_on_error: the first report ends the process with
# an abort, which no test can mistake for an ordinary failure.
asan_options=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_odr_violation=0
export ASAN_OPTIONS="$asan_options:log_path=$reports/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"

# Tests that build throwaway extensions must not pick up the sanitizer flags.
unset CURVEDECK_SANITIZE

log=$out/pytest.log
# The suite in tests/ unless the arguments name what to run.
paths=0
for argument in "$@"; do
    case $argument in -*) ;; *) paths=1 ;; esac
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
