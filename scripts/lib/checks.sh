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
