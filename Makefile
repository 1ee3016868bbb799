# One-command set-up, build and checks for log.curvedeck, on the supported
# interpreters that tools/find-pythons.sh finds (CPython 2.7, 3.8 to 3.13).
#   make setup      one environment per interpreter found, .envs/X.Y/, with its pinned packages
#   make build      the module built in place for each of them
#   make demo       plot, then show_logs, on the shipped sample run, on the newest Python 3 (2.7 without one)
#   make test       the test suite on 2.7 and on the newest Python 3
#   make test-all   the test suite on every interpreter found, then a table of the runs
#   make test-others  the same, less the heavy tests, on the interpreters make test leaves out
#   make test-asan  the suite under AddressSanitizer and UBSan, on 2.7 and (less the heavy tests) the newest Python 3
#   make bench      the benchmarks, on 2.7 and the newest Python 3
#   make fuzz       the fuzzers, on 2.7 and the newest Python 3
# Extra pytest options go in PYTEST_FLAGS; BENCH_FLAGS and FUZZ_FLAGS are
# given to each benchmark and fuzzer script.

SHELL := /bin/bash
ENVS := .envs
PYTEST_FLAGS ?=
export PYTEST_FLAGS
BENCH_FLAGS ?=
FUZZ_FLAGS ?=

# The versions found, oldest first; looked for once per run of make. A
# recursive make is handed them.
FOUND ?= $(eval FOUND := $$(shell tools/find-pythons.sh --versions))$(FOUND)
NEWEST3 = $(lastword $(filter 3.%,$(FOUND)))
# 2.7 is always asked for: when it is missing, making its environment stops
# with a line that says so. LINES are the two lines, ALL every version.
LINES = 2.7 $(NEWEST3)
ALL = $(if $(filter 2.7,$(FOUND)),,2.7) $(FOUND)
DEMO_VERSION = $(or $(NEWEST3),2.7)
OTHERS = $(filter-out $(LINES),$(ALL))

env_python = $(ENVS)/$(1)/bin/python
# No source builds of the large packages: wheels only, everywhere on Python
# 3; on 2.7 some small pins (scandir) exist as source only.
binary_only = $(if $(filter 2.7,$(1)),--no-python-version-warning --only-binary=numpy$(comma)pandas$(comma)matplotlib$(comma)Pillow$(comma)kiwisolver,--only-binary=:all:)
comma := ,

BENCHES = $(filter-out bench/run_bench.py,$(sort $(wildcard bench/*_bench.py)))
FUZZERS = $(sort $(wildcard tools/fuzz*.py))

.PHONY: setup build demo test test-all test-others test-asan bench fuzz clean clean-envs \
        need-compiler need-test-tools
# The stamps are made by pattern rules; make must not take them for
# intermediate files and delete them.
.PRECIOUS: $(ENVS)/%/.created $(ENVS)/%/.installed

# The environments are independent: made side by side.
setup:
	@$(MAKE) --no-print-directory -j 8 -O FOUND="$(FOUND)" $(ALL:%=$(ENVS)/%/.installed)

$(ENVS)/%/.created:
	tools/make-env.sh $*

$(ENVS)/%/.installed: $(ENVS)/%/.created requirements.txt requirements-dev.txt
	$(call env_python,$*) -m pip install --disable-pip-version-check --no-warn-script-location \
	    -q $(call binary_only,$*) -r requirements.txt -r requirements-dev.txt
	@touch $@

# setup.py builds only what is out of date, so this runs every time.
build:
	@$(MAKE) --no-print-directory -j 8 -O FOUND="$(FOUND)" $(ALL:%=build-%)

# Warnings are errors in the project's own builds (CURVEDECK_STRICT).
build-%: $(ENVS)/%/.installed need-compiler
	CURVEDECK_STRICT=1 $(call env_python,$*) setup.py -q build_ext --inplace

need-compiler:
	@tools/system-packages.sh g++

# After the compiler's, so that two installs never run at once under make -j.
# chromium and its driver for the report's browser tests.
need-test-tools: need-compiler
	@tools/system-packages.sh Xvfb xwd chromium chromedriver

demo: build-$(DEMO_VERSION)
	$(call env_python,$(DEMO_VERSION)) demo/run_demo.py

# The runner itself runs on the first of the environments.
test: need-test-tools $(LINES:%=build-%)
	$(call env_python,$(firstword $(LINES))) tools/run_suites.py $(LINES)

test-all: need-test-tools $(ALL:%=build-%)
	$(call env_python,$(firstword $(ALL))) tools/run_suites.py $(ALL)

# The interpreters make test leaves out, without the tests marked heavy
# (fuzz loops, huge logs, kill tables, extra builds), which make test runs;
# several suites at once where the machine has the cores (one per four, at
# most three: each suite runs its tests one at a time, some of them on
# several threads).
OTHERS_JOBS = $(shell cores=$$(nproc 2>/dev/null || echo 1); jobs=$$((cores / 4)); \
                echo $$(( jobs < 1 ? 1 : (jobs > 3 ? 3 : jobs) )))
test-others: need-test-tools $(ALL:%=build-%)
	$(if $(OTHERS),PYTEST_FLAGS="$$PYTEST_FLAGS -m 'not heavy'" $(call env_python,$(firstword $(OTHERS))) tools/run_suites.py --jobs $(OTHERS_JOBS) $(OTHERS),@echo "no interpreter beyond $(LINES)")

# The suite again with the extensions built under AddressSanitizer and
# UndefinedBehaviorSanitizer, on each line in turn: whole on 2.7, and on the
# newest Python 3 without the heavy tests (the fuzz loops and huge logs,
# which drive the same C++ on both).
test-asan: need-test-tools $(LINES:%=$(ENVS)/%/.installed)
	@status=0; \
	for version in $(LINES); do \
	    if [ "$$version" = 2.7 ]; then heavy=; else heavy="-m 'not heavy'"; fi; \
	    eval PYTHON=$(ENVS)/$$version/bin/python tools/test-asan.sh $(PYTEST_FLAGS) $$heavy || status=1; \
	done; \
	exit $$status

bench: $(LINES:%=build-%)
	@status=0; \
	for script in bench/run_bench.py $(BENCHES); do \
	    for version in $(LINES); do \
	        echo "== $$script on Python $$version"; \
	        $(ENVS)/$$version/bin/python $$script $(BENCH_FLAGS) || status=1; \
	    done; \
	done; \
	exit $$status

fuzz: $(LINES:%=build-%)
	@status=0; \
	for script in $(FUZZERS); do \
	    for version in $(LINES); do \
	        echo "== $$script on Python $$version"; \
	        $(ENVS)/$$version/bin/python $$script $(FUZZ_FLAGS) || status=1; \
	    done; \
	done; \
	exit $$status

clean:
	rm -rf build log/*.so
	find log tests -name "*.pyc" -delete -o -name __pycache__ -prune -exec rm -rf {} +

clean-envs:
	rm -rf $(ENVS)
