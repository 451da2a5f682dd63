# shellcheck shell=bash
# A virtual X display and an operator's hands on it, for scripts/run on a machine without a display.
# Every wait here has a deadline. Source it; needs xvfb, xdotool, x11-utils, xclip, imagemagick and
# libx11-protocol-perl (HEADLESS_PACKAGES in packages.sh).

HEADLESS_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=SCRIPTDIR/processes.sh
source "$HEADLESS_LIB_DIR/processes.sh"

# start_xvfb DIR: starts Xvfb on a free display number, logging to DIR/xvfb.log. Sets XVFB_PID and
# XVFB_DISPLAY (":N") once the server takes clients.
start_xvfb() {
    local dir=$1
    : >"$dir/xvfb.display"
    # -displayfd: the server picks a free number and writes it once it is ready for clients.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
    XVFB_PID=$!
    if ! wait_for 30 test -s "$dir/xvfb.display"; then
        echo "scripts/run: Xvfb did not start within 30 s; its log:" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    XVFB_DISPLAY=":$(tr -d '[:space:]' <"$dir/xvfb.display")"
    wait_for 30 xdpyinfo -display "$XVFB_DISPLAY" >/dev/null 2>&1
}

# The first visible window of the program (WM_CLASS acprobe), if any.
acprobe_windows() {
    xdotool search --onlyvisible --class '^acprobe$' 2>/dev/null
}

# window_or_end PID: whether the program's main window is shown (then in SHOWN_WINDOW) or the program ended.
window_or_end() {
    SHOWN_WINDOW=$(acprobe_windows | head -n 1)
    [ -n "$SHOWN_WINDOW" ] || process_gone "$1"
}

# find_window SECONDS PID: prints the program's main window once it is shown; fails when the program ends
# or SECONDS pass first.
find_window() {
    SHOWN_WINDOW=
    wait_for "$1" window_or_end "$2" && [ -n "$SHOWN_WINDOW" ] && echo "$SHOWN_WINDOW"
}

# click WINDOW X Y: one left click at X,Y of the window's client area.
click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# copy_memo WINDOW X Y: selects all of the text control at X,Y and prints it from the clipboard.
copy_memo() {
    click "$1" "$2" "$3"
    xdotool key --clearmodifiers ctrl+a key --clearmodifiers ctrl+c
    timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# close_window WINDOW PID: asks the window to close as the close button does; if the program is still
# there after 10 s, cuts its display connection; after 5 s more, kills it.
close_window() {
    local window=$1 pid=$2
    perl "$HEADLESS_LIB_DIR/close-window.pl" "$window" 2>/dev/null || true
    wait_for 10 process_gone "$pid" && return 0
    echo "scripts/run: the window did not close; cutting the program's display connection" >&2
    xdotool windowkill "$window" 2>/dev/null || true
    wait_for 5 process_gone "$pid" && return 0
    kill -KILL "$pid" 2>/dev/null || true
}
