# Helpers shared by the scripts that drive the Standalone app on an X server.
# Source it after defining fail() (prints a message and exits non-zero); the
# app's PID is kept in $pid, and $app_log, when set, names the file its output
# goes to (its last lines are shown if it exits early).

# WxH+X+Y of the plug-in window of the given size: while it draws through
# OpenGL it is a child X window exactly as large as the plug-in window.
editor_geometry()
{
    xwininfo -root -tree 2>/dev/null \
        | awk -v want="$1" '$0 ~ " " want "\\+" { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+x[0-9]+\+/) { print $i; exit } }'
}

# +X+Y of that window on the screen, to aim clicks at.
editor_origin()
{
    xwininfo -root -tree 2>/dev/null | grep -m1 " $1+" | grep -o '  +[-0-9]*+[-0-9]*' | tr -d ' '
}

# Waits up to 20 s for the plug-in window of the given size; sets $geometry
# and $origin. Fails at once if the app exits meanwhile.
wait_for_editor()
{
    local deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        kill -0 "$pid" 2>/dev/null || fail "the app exited early${app_log:+: $(tail -5 "$app_log" 2>/dev/null)}"
        geometry=$(editor_geometry "$1")
        if [ -n "$geometry" ]; then
            origin=$(editor_origin "$1")
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Sends the app a signal (INT unless given), the ordinary ways to ask it to
# quit, and checks that it closes within 15 s with status 0.
stop_app()
{
    kill "-${1:-INT}" "$pid"
    local deadline=$((SECONDS + 15)) status
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    kill -0 "$pid" 2>/dev/null && fail "the app did not close"
    wait "$pid"
    status=$?
    pid=
    [ $status -eq 0 ] || fail "the app exited with status $status"
}

# Kills the app if it is still running (for an EXIT trap).
kill_app()
{
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    return 0
}
