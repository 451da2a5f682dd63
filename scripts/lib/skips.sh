# shellcheck shell=bash
# The tests CTest ran that skipped, with the reason each gave (GoogleTest's GTEST_SKIP message). Source it.

# skipped_tests BUILD: one line per skipped test of the last CTest run in BUILD: "  NAME: REASON".
skipped_tests() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -s "$log" ] || return 0
    # Each test's block begins "3/358 Testing: NAME" (with "  # GetParam() = ..." after a parameterised
    # test's name); a skip prints "FILE:LINE: Skipped", the reason's lines, then "[  SKIPPED ] NAME".
    awk '
        /^[0-9]+\/[0-9]+ Testing: / {
            name = substr($0, index($0, "Testing: ") + 9)
            sub(/  # GetParam\(\) = .*$/, "", name) # a parameterised test: its parameter is in its name
            reading = 0
            next
        }
        /: Skipped$/ { reading = 1; reason = ""; next }
        reading && /^\[  SKIPPED \]/ {
            printf "  %s: %s\n", name, (reason == "" ? "(it gives no reason)" : reason)
            reading = 0
            next
        }
        reading && NF { reason = reason (reason == "" ? "" : " ") $0 }
    ' "$log" | sort
}

# listed_skips README: the test names and patterns (such as SystemLockFile.*) that README's table of tests
# that may skip names, one a line.
listed_skips() {
    sed -n '/^### Tests that may skip/,/^#/p' "$1" | grep '^| `' | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`'
}

# unlisted_skips README: reads "  NAME: REASON" lines (skipped_tests) and prints the names that README's
# table does not name.
unlisted_skips() {
    local patterns name pattern listed
    mapfile -t patterns < <(listed_skips "$1")
    while IFS= read -r line; do
        name=${line#  }
        name=${name%%: *}
        listed=0
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053 # the table's names are patterns
            if [[ $name == $pattern ]]; then
                listed=1
                break
            fi
        done
        [ "$listed" -eq 1 ] || echo "$name"
    done
}
