#!/usr/bin/env bash
# Makes sure the programs the build and the tests run are installed:
#
#   tools/system-packages.sh COMMAND...    (of: g++ Xvfb xwd chromium chromedriver)
#
# Missing ones are installed from Debian (g++, xvfb, x11-apps, chromium,
# chromium-driver: the browser the report's tests drive) when this runs
# as root on a system with apt-get; otherwise it stops with one line that
# names what to install.
set -euo pipefail

# The Debian package of each command; the build compiles with gcc and links
# with g++, and Debian's g++ brings gcc and binutils (nm).
package_of() {
    case $1 in
        g++ | gcc) echo g++ ;;
        Xvfb) echo xvfb ;;
        xwd) echo x11-apps ;;
        chromium) echo chromium ;;
        chromedriver) echo chromium-driver ;;
        *) echo "system-packages: no package known for $1" >&2; exit 2 ;;
    esac
}

commands=("$@")
for command in "$@"; do
    if [ "$command" = g++ ]; then
        commands+=(gcc)
    fi
done
missing_commands=()
missing_packages=()
for command in "${commands[@]}"; do
    package=$(package_of "$command")
    if ! command -v "$command" >/dev/null 2>&1; then
        missing_commands+=("$command")
        case " ${missing_packages[*]-} " in
            *" $package "*) ;;
            *) missing_packages+=("$package") ;;
        esac
    fi
done
[ ${#missing_commands[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "system-packages: installing ${missing_packages[*]} (for ${missing_commands[*]})"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing_packages[@]}"
    for command in "${missing_commands[@]}"; do
        if ! command -v "$command" >/dev/null 2>&1; then
            echo "curvedeck needs $command, which installing ${missing_packages[*]} did not bring" >&2
            exit 1
        fi
    done
    exit 0
fi
echo "curvedeck needs ${missing_commands[*]}: install ${missing_packages[*]}" \
     "(Debian's package names) and run again" >&2
exit 1
