# shellcheck shell=bash
# Checks of the sources and of the checkout that scripts/test runs beside the tests. Source it.

# check_formatting FOLDER...: every C++ source and header under the folders is formatted as .clang-format
# says (Debian 12's clang-format); prints the files that are not, with what would change, and fails.
check_formatting() {
    local files status=0
    mapfile -t files < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
    clang-format --dry-run --Werror "${files[@]}" 2>&1 | head -n 60 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "Not formatted as .clang-format says (above); format them with: clang-format -i FILE..." >&2
        return "$status"
    fi
    echo "   ${#files[@]} files, all formatted"
}

# untracked_files: the files in the checkout that git does not know and does not ignore, one a line (none
# where the sources are not a git checkout).
untracked_files() {
    { [ -e .git ] && command -v git >/dev/null; } || return 0
    git ls-files --others --exclude-standard 2>/dev/null | sort
}

# check_script_helpers: what the scripts' helpers tell a user, for each kind of user and on sample logs:
# a user without root and without sudo is given root's command and never "sudo"; apt-get's counters count
# packages only (not the package lists apt-get update fetches) and never pass their totals. Needs
# packages.sh and steps.sh sourced. Prints what is wrong and fails.
check_script_helpers() {
    local problems=() out log
    # A user without root and without sudo, missing a package.
    out=$( (
        running_as_root() { return 1; }
        sudo_present() { return 1; }
        ensure_packages acprobe-no-such-package
    ) 2>&1) || true
    [[ $out == *"Install them as root with this one command"* ]] || problems+=("no root command for a user without sudo")
    [[ $out != *sudo* ]] || problems+=("a user without sudo is told: $out")
    out=$(
        running_as_root() { return 1; }
        sudo_present() { return 1; }
        echo "$(as_root_how)|$(as_root_prefix)"
    )
    [ "$out" = "as root|" ] || problems+=("a user without sudo is told to run \"$out\"")
    out=$(
        running_as_root() { return 1; }
        sudo_present() { return 0; }
        echo "$(as_root_how)|$(as_root_prefix)"
    )
    [ "$out" = "|sudo " ] || problems+=("a user with sudo is told to run \"$out\"")
    out=$(
        running_as_root() { return 0; }
        echo "$(as_root_how)|$(as_root_prefix)"
    )
    [ "$out" = "|" ] || problems+=("root is told to run \"$out\"")

    # apt-get's counters on a log of its own making: two package lists, then 2 packages (one upgraded).
    log=$(mktemp "${TMPDIR:-/tmp}/acprobe-check.XXXXXX")
    printf '%s\n' 'Get:1 http://deb.debian.org/debian bookworm InRelease [151 kB]' \
        'Get:2 http://deb.debian.org/debian bookworm/main amd64 Packages [8787 kB]' \
        '1 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.' \
        'Get:1 http://deb.debian.org/debian bookworm/main amd64 a amd64 1 [1 kB]' >"$log"
    out=$(step_progress apt "$log")
    [ "$out" = "[1/2 fetched]" ] || problems+=("apt-get's fetch count: $out, not [1/2 fetched]")
    printf '%s\n' 'Get:2 http://deb.debian.org/debian bookworm/main amd64 b amd64 1 [1 kB]' \
        'Setting up a (1) ...' 'Unpacking b (1) ...' >>"$log"
    out=$(step_progress apt "$log")
    [ "$out" = "[1/2 unpacked]" ] || problems+=("apt-get's unpack count: $out, not [1/2 unpacked]")
    printf '%s\n' 'Setting up b (1) ...' 'Setting up b (1) ...' >>"$log"
    out=$(step_progress apt "$log")
    [ "$out" = "[2/2 set up]" ] || problems+=("apt-get's set-up count: $out, not [2/2 set up]")
    rm -f "$log"

    if [ ${#problems[@]} -gt 0 ]; then
        printf 'The scripts'"'"' helpers: %s\n' "${problems[@]}" >&2
        return 1
    fi
    echo "   a user without root or sudo gets root's commands; apt-get's counts stay within their totals"
}
