# shellcheck shell=bash
# The tests CTest ran that skipped, with the reason each gave (GoogleTest's GTEST_SKIP message), and whether
# README.md's table of tests that may skip names them. Source it.

# skipped_tests JUNIT: one line per test that skipped in the JUnit report CTest wrote (ctest --output-junit):
# "  NAME: REASON".
skipped_tests() {
    local report=$1
    [ -s "$report" ] || return 0
    # A skipped test is a <testcase ... status="notrun"> with a <skipped .../> element; GoogleTest's output
    # in its <system-out> says "FILE:LINE: Skipped", the reason's lines, then "[  SKIPPED ] NAME".
    awk '
        function text(s) {
            gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
            gsub(/&amp;/, "\\&", s)
            return s
        }
        /<testcase name="/ {
            name = $0
            sub(/^[^"]*"/, "", name)
            sub(/".*$/, "", name)
            name = text(name)
            sub(/  # GetParam\(\) = .*$/, "", name) # a parameterised test: its parameter is in its name
            skipped = 0
            reading = 0
            next
        }
        /<skipped / { skipped = 1; next }
        skipped && /: Skipped$/ { reading = 1; reason = ""; next }
        reading && /^\[  SKIPPED \]/ {
            printf "  %s: %s\n", name, (reason == "" ? "(it gives no reason)" : reason)
            reading = 0
            skipped = 0
            next
        }
        reading && NF { reason = reason (reason == "" ? "" : " ") text($0) }
        /<\/testcase>/ {
            if (skipped) printf "  %s: (it gives no reason)\n", name
            skipped = 0
            reading = 0
        }
    ' "$report" | sort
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
