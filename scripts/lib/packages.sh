# Installs missing Debian packages: as root with apt-get, else with sudo, else prints the install line
# and stops. Usage: ensure_packages NAME...
ensure_packages() {
    local missing=() name
    for name in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$name")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "acprobe needs these Debian packages; install them as root, then run this again:" >&2
            echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libxcb1-dev fonts-wqy-microhei)
# What the tests need on top.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What scripts/run needs on a Wayland-only desktop: Qt's Wayland platform plugin (the X11 one comes with
# libqt6gui6).
RUN_WAYLAND_PACKAGES=(qt6-wayland)
# What scripts/run needs on a machine without a display: a virtual X server, an operator's mouse and keyboard,
# a camera, the clipboard, and the window manager's close request.
HEADLESS_PACKAGES=(xvfb xdotool x11-utils imagemagick xclip libx11-protocol-perl)
# What making and checking the .deb needs on top of a build.
PACKAGE_PACKAGES=(dpkg-dev file desktop-file-utils appstream)
