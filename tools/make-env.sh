#!/usr/bin/env bash
# Makes the project's environment for one interpreter version:
#
#   tools/make-env.sh X.Y     creates .envs/X.Y/ (empty of packages)
#
# Python 3 environments are made by the interpreter's own venv module;
# Python 2.7 has none, so its environment is made by the pinned virtualenv
# of tools/requirements-virtualenv.txt, installed apart in .envs/.tools-2.7/
# (tests/test_build.py uses it too). The Makefile installs the pinned
# packages afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:?usage: tools/make-env.sh X.Y}
env_dir=.envs/$version
python=$(tools/find-pythons.sh "$version")
echo "make-env: $env_dir from $python"

rm -rf "$env_dir"
mkdir -p .envs
if [ "$version" = 2.7 ]; then
    tools_dir=.envs/.tools-2.7
    rm -rf "$tools_dir"
    "$python" -m pip install --disable-pip-version-check --no-warn-script-location -q \
        --target "$tools_dir" -r tools/requirements-virtualenv.txt
    PYTHONPATH=$tools_dir "$python" -m virtualenv -q --no-periodic-update "$env_dir"
else
    "$python" -m venv "$env_dir"
fi
touch "$env_dir/.created"
