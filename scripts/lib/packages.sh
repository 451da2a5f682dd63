# shellcheck shell=bash
# The Debian packages the scripts need, and ensure_packages, which installs those that are missing in one
# step: as root with apt-get, else with sudo, else it prints the command to run as root and stops.

PACKAGES_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=SCRIPTDIR/steps.sh
source "$PACKAGES_LIB_DIR/steps.sh"

# What every build needs.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libxcb1-dev fonts-wqy-microhei)
# The LLVM release of the tests' build (scripts/lib/fuzzing.sh) and of the naming check: Debian 12 carries it
# in its security updates. Its clang-tidy checks the project's own code only, not the system's headers, and
# reads the build's precompiled headers, which takes the naming check from two minutes to under one.
LLVM_VERSION=22
# The tests' build: clang, the sanitizers' runtime and libFuzzer, lld, and llvm (the symbolizer that puts
# function names and lines into the sanitizers' reports).
CLANG_PACKAGES=("clang-$LLVM_VERSION" "libclang-rt-$LLVM_VERSION-dev" "lld-$LLVM_VERSION" "llvm-$LLVM_VERSION")
# What the tests need on top: the test and benchmark libraries, the checks the test script runs (the naming
# check, the formatting check with Debian 12's clang-format, the scripts' lint), and a virtual X server for
# the program's starts on a real display.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev "clang-tidy-$LLVM_VERSION" clang-format shellcheck xvfb)
# What scripts/run needs on a Wayland-only desktop: Qt's Wayland platform plugin (the X11 one comes with
# libqt6gui6).
RUN_WAYLAND_PACKAGES=(qt6-wayland)
# What scripts/run needs on a machine without a display: a virtual X server, an operator's mouse and keyboard,
# a camera, the clipboard, and the window manager's close request.
HEADLESS_PACKAGES=(xvfb xdotool x11-utils imagemagick xclip libx11-protocol-perl)
# What making and checking the .deb needs on top of a build: CPack's tools, the desktop entry and AppStream
# checks, lintian, and hardening-check (devscripts).
PACKAGE_PACKAGES=(dpkg-dev file desktop-file-utils appstream lintian devscripts)
# What the real-line tests need on top of a build (scripts/test-lines): QEMU, debootstrap and mkfs.ext4 to make
# the test guest, and Python for the cases.
LINES_PACKAGES=(qemu-system-x86 debootstrap e2fsprogs python3)

# running_as_root, sudo_present: who runs the script and whether sudo is there to ask (a check of the
# scripts replaces them to see what each user is told).
running_as_root() {
    [ "$(id -u)" -eq 0 ]
}
sudo_present() {
    command -v sudo >/dev/null 2>&1
}

# as_root_prefix: what goes before a command this user runs as root: nothing for root, "sudo " where there is
# sudo, else nothing (as_root_how says the command is to be run as root).
as_root_prefix() {
    if ! running_as_root && sudo_present; then
        echo "sudo "
    fi
}

# as_root_how: "as root" for a user without root and without sudo, else nothing.
as_root_how() {
    if ! running_as_root && ! sudo_present; then
        echo "as root"
    fi
}

# ensure_packages NAME...: installs the missing ones. apt-get's and dpkg's output goes to a log; meanwhile a
# line says how many packages are fetched and set up; the log is shown only when the installation fails.
ensure_packages() {
    local missing=() name
    for name in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$name")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local install="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
    local as_root=(sh -c "$install")
    if ! running_as_root; then
        if sudo_present; then
            as_root=(sudo sh -c "$install")
        else
            echo "acprobe needs these Debian packages: ${missing[*]}" >&2
            echo "Install them as root with this one command, then run this script again:" >&2
            echo "  $install" >&2
            exit 1
        fi
    fi
    local log status=0
    log=$(mktemp "${TMPDIR:-/tmp}/acprobe-apt.XXXXXX")
    step "$log" "Installing ${#missing[@]} Debian packages and what they need: ${missing[*]}" apt \
        "${as_root[@]}" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "To install them yourself as root, run this one command, then run this script again:" >&2
        echo "  $install" >&2
        exit 1
    fi
    rm -f "$log"
}
