# shellcheck shell=bash
# The naming style check: clang-tidy's readability-identifier-naming (.clang-tidy) over the project's
# source files, on every core. Source it.
#
# clang-tidy is the one of the LLVM release that compiled the build, so that it reads the build's precompiled
# headers (the toolkit's and the test framework's) instead of parsing them again; from release 22 on it
# checks only the project's own code, not the system's headers. What is left is parsing the project's files
# and the headers outside the precompiled ones, so the files that compile with the same command (one
# target's, as a rule) are checked together: one translation unit that includes them all. Files of a group
# that do not go together (two of them define the same name in their own file's scope) are checked apart; a
# file that does not compile on its own fails the check as before. What clang-tidy says names the files
# themselves.

# naming_groups DATABASE ROOT FOLDER...: the project's files in those folders (under ROOT) that the build in
# DATABASE compiles, in groups of those that compile with the same command, one group a line: the folder the
# command runs in, the command (with @FILE@ for the file), then the files, separated by tabs. Generated files
# (in the build) are not the project's.
naming_groups() {
    local database=$1 root=$2 folders
    shift 2
    folders=$(IFS='|' && echo "$*")
    # CMake writes each entry's keys on lines of their own: "directory", "command", "file".
    awk -v root="$root/" -v folders="^($folders)/" '
        function value(line) {
            sub(/^ *"[a-z]*": "/, "", line)
            sub(/",?$/, "", line)
            return line
        }
        /^  "directory": / { directory = value($0) }
        /^  "command": / { command = value($0) }
        /^  "file": / { file = value($0) }
        /^}/ {
            if (index(file, root) == 1 && substr(file, length(root) + 1) ~ folders) {
                key = command
                sub(/ -o [^ ]+/, "", key)
                at = index(key, file)
                key = directory "\t" substr(key, 1, at - 1) "@FILE@" substr(key, at + length(file))
                if (!(key in files))
                    order[++groups] = key
                if (index(files[key] "\t", "\t" file "\t") == 0) # two targets that compile it alike
                    files[key] = files[key] "\t" file
            }
            directory = command = file = ""
        }
        END { for (i = 1; i <= groups; i++) print order[i] files[order[i]] }
    ' "$database/compile_commands.json"
}

# check_group TIDY CONFIG FOLDER DIRECTORY COMMAND FILE...: checks the files with the clang-tidy TIDY and the
# configuration CONFIG (.clang-tidy) as one translation unit made in FOLDER, and prints "checked FILE" for
# each and what clang-tidy says. When some of them do not compile together, those the compiler names are
# checked apart (as a group of their own) and the rest together again; when it names none of them, the group
# is halved. Fails when a name breaks the style or a file does not compile alone.
check_group() {
    local tidy=$1 config=$2 folder=$3 directory=$4 command=$5 status=0 said
    shift 5
    mkdir -p "$folder"
    printf '#include "%s"\n' "$@" >"$folder/together.cpp"
    printf '[{"directory": "%s", "command": "%s", "file": "%s"}]\n' "$directory" \
        "${command//@FILE@/$folder/together.cpp}" "$folder/together.cpp" >"$folder/compile_commands.json"
    # The configuration is named: clang-tidy would look for it beside the translation unit, in the build.
    said=$("$tidy" --config-file="$config" -p "$folder" --quiet "$folder/together.cpp" 2>&1) || status=$?
    if [ "$status" -ne 0 ] && [ $# -gt 1 ] && grep -q ' error: .*\[clang-diagnostic-error\]$' <<<"$said"; then
        local named file apart=() rest=()
        named=$(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: .*\[clang-diagnostic-error\]$/\1/p' <<<"$said" | sort -u)
        for file in "$@"; do
            if grep -qxF "$file" <<<"$named"; then apart+=("$file"); else rest+=("$file"); fi
        done
        if [ ${#apart[@]} -eq 0 ] || [ ${#rest[@]} -eq 0 ]; then
            local half=$(($# / 2))
            apart=("${@:1:half}")
            rest=("${@:half+1}")
        fi
        status=0
        check_group "$tidy" "$config" "$folder/1" "$directory" "$command" "${rest[@]}" || status=$?
        check_group "$tidy" "$config" "$folder/2" "$directory" "$command" "${apart[@]}" || status=$?
        return "$status"
    fi
    printf 'checked %s\n' "$@"
    [ -z "$said" ] || printf '%s\n' "$said"
    return "$status"
}

# check_names DATABASE ROOT FOLDER...: prints "checking N files", then "checked FILE" and what clang-tidy
# says as each group is done (a file two targets compile differently is checked, and counted, with each),
# as many groups at once as there are cores. The translation units are made in DATABASE/naming. Fails when
# any name breaks the style.
check_names() {
    local database=$1 root=$2 groups compiler tidy
    shift 2
    groups=$(naming_groups "$database" "$root" "$@")
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$database/CMakeCache.txt")
    tidy="$(dirname "$(readlink -f "$compiler")")/clang-tidy"
    if [ ! -x "$tidy" ]; then
        echo "The naming check needs the clang-tidy of the compiler that made $database: $tidy is missing" >&2
        return 1
    fi
    echo "checking $(awk -F '\t' '{ files += NF - 2 } END { print files }' <<<"$groups") files"
    rm -rf "$database/naming"
    export -f check_group
    # shellcheck disable=SC2016 # the inner shell expands them
    awk '{ print NR "\t" $0 }' <<<"$groups" | xargs -d '\n' -P "$(nproc)" -n 1 bash -c '
        IFS=$'"'\t'"' read -ra group <<<"$3"
        check_group "$0" "$1" "$2/${group[0]}" "${group[@]:1}"' "$tidy" "$root/.clang-tidy" \
        "$(cd "$database" && pwd)/naming"
}
