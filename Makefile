# One-command set-up, build and checks for log.curvedeck.
#   make setup   the project's Python 2.7 environment in .venv/
#   make build   log/curvedeck.so, in place
#   make demo    show_logs on the shipped sample logs
#   make test    the test suite

SHELL := /bin/bash
VENV := .venv
VPY := $(VENV)/bin/python
TOOLS := $(VENV)/.tools
PYTEST_FLAGS ?=

SOURCES := $(wildcard src/*/*.cpp src/*/*.hpp) setup.py

.PHONY: setup build demo test test-asan bench fuzz clean

setup: $(VENV)/.installed

# The interpreter is looked for only when the environment has to be made.
$(VENV)/.created:
	@python2=$$(tools/find-python2.sh) || exit 1; \
	echo "using $$python2"; \
	rm -rf $(VENV); \
	"$$python2" -m pip install --disable-pip-version-check --no-warn-script-location -q \
	    --target $(TOOLS) -r tools/requirements-virtualenv.txt && \
	PYTHONPATH=$(TOOLS) "$$python2" -m virtualenv -q --no-periodic-update $(VENV) && \
	touch $@

$(VENV)/.installed: $(VENV)/.created requirements.txt requirements-dev.txt
	$(VPY) -m pip install --disable-pip-version-check -q -r requirements.txt -r requirements-dev.txt
	touch $@

log/curvedeck.so: $(VENV)/.installed $(SOURCES)
	$(VPY) setup.py -q build_ext --inplace

build: log/curvedeck.so

demo: build
	$(VPY) demo/run_demo.py

test: build
	$(VPY) -m pytest $(PYTEST_FLAGS) tests

# The suite again with the extension built under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: $(VENV)/.installed
	tools/test-asan.sh

bench: build
	$(VPY) bench/run_bench.py

fuzz: build
	$(VPY) tools/fuzz.py

clean:
	rm -rf build log/*.so log/*.pyc
