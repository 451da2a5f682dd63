# shellcheck shell=bash
# The naming style check: clang-tidy's readability-identifier-naming (.clang-tidy) over the project's
# source files, on every core. Source it.

# naming_sources DATABASE ROOT FOLDER...: the project's files in those folders (under ROOT) that the build
# in DATABASE compiles; generated files (in the build) are not the project's.
naming_sources() {
    local database=$1 root=$2 folders
    shift 2
    folders=$(IFS='|' && echo "$*")
    grep -o '"file": "[^"]*"' "$database/compile_commands.json" | cut -d'"' -f4 |
        grep -E "^$root/($folders)/" | sort -u
}

# check_names DATABASE FILE...: prints "checking N files", then "checked FILE" and what clang-tidy says
# for each file as it is done, as many at once as there are cores. Fails when any name breaks the style.
check_names() {
    local database=$1
    shift
    echo "checking $# files"
    # shellcheck disable=SC2016 # the inner shell expands them
    printf '%s\n' "$@" | xargs -P "$(nproc)" -I '{}' sh -c '
        status=0
        said=$(clang-tidy -p "$1" --quiet "$2" 2>&1) || status=$?
        printf "checked %s\n%s\n" "$2" "$said"
        exit "$status"' check "$database" '{}'
}
