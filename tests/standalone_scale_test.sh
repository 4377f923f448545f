#!/bin/bash
# The Standalone app on scaled desktops, each on an X server of its own
# (Xvfb, started here through xvfb-run and ended with it):
#   - Xft.dpi 192 in the X resources (as KDE and Xfce set a 200 % desktop):
#     the plug-in window opens at 1380 x 500, twice its size at 100 %;
#   - GDK_SCALE=2 and no Xft.dpi: the same;
#   - Xft.dpi 144: 1035 x 375;
#   - Xft.dpi 192 on a 1920 x 1080 screen, the advanced view and the loudness
#     panel opened: the window shrinks to fit the screen (at 200 % it would
#     be 1250 rows high, with its title bar more);
#   - the corner handle dragged on a 100 % desktop: the window grows with the
#     view's aspect, and opens at that size the next time.
# Screenshots go to the folder given.
#
# usage: standalone_scale_test.sh <Standalone executable> <screenshot folder>
# Exit 77 (skipped) when Xvfb is not installed.
set -u

if [ "${1:-}" != "--inner" ]; then
    app=$1
    shots=$2
    mkdir -p "$shots"
    command -v xvfb-run >/dev/null && command -v Xvfb >/dev/null || { echo "xvfb-run not found: skipped"; exit 77; }
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    status=0
    run()
    {
        local screen=$1; shift
        echo "== $*"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" \
            xvfb-run -a -s "-screen 0 ${screen}x24 -noreset" bash "$0" --inner "$app" "$shots" "$@" || status=1
    }
    run 2800x1800 dpi192
    run 2800x1800 gdkscale2
    run 2800x1800 dpi144
    run 1920x1080 fit1080
    rm -rf "$home/.config"
    run 1920x1080 grip
    run 1920x1080 reopen
    [ $status -eq 0 ] && echo "PASS" || echo "FAIL"
    exit $status
fi

# Inner: one app on this server (which must not reset when xprop, its only
# other client, leaves: the resources would go with it).
app=$2 shots=$3 case=$4
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
pid=
app_log="$shots/$case.log"
source "$(dirname "$0")/support/standalone_app.sh"
trap kill_app EXIT
fail() { echo "FAIL ($case): $*"; xwininfo -root -tree 2>/dev/null | grep -v 'has no name' | head -30; exit 1; }

app_window() { xdotool search --onlyvisible --name '^Veltrane$' 2>/dev/null | head -1; }
app_size() { xwininfo -id "$(app_window)" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }'; }
# WxH+X+Y of the app's window on the screen, for a screenshot of it alone.
app_crop() { xwininfo -id "$(app_window)" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                            /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h "+" x "+" y }'; }
set_dpi() { xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1"; }
start_app() { "$app" >"$shots/$case.log" 2>&1 & pid=$!; }

case $case in
dpi192)
    set_dpi 192
    start_app
    wait_for_editor 1380x500 || fail "no 1380x500 plug-in window at Xft.dpi 192"
    echo "Xft.dpi 192: plug-in window $geometry"
    sleep 1; import -window root -crop "$(app_crop)" +repage "$shots/desktop-200.png" 2>/dev/null
    stop_app ;;
gdkscale2)
    export GDK_SCALE=2
    start_app
    wait_for_editor 1380x500 || fail "no 1380x500 plug-in window with GDK_SCALE=2"
    echo "GDK_SCALE=2: plug-in window $geometry"
    stop_app ;;
dpi144)
    set_dpi 144
    start_app
    wait_for_editor 1035x375 || fail "no 1035x375 plug-in window at Xft.dpi 144"
    echo "Xft.dpi 144: plug-in window $geometry"
    stop_app ;;
fit1080)
    set_dpi 192
    start_app
    wait_for_editor 1380x500 || fail "no 1380x500 plug-in window at Xft.dpi 192"
    # Under load the window manager may still be placing the app's window:
    # let it settle before aiming the click at where the window is now.
    sleep 1
    wait_for_editor 1380x500 || fail "the 1380x500 plug-in window went away"
    o=$(editor_origin 1380x500); x0=$(echo "$o" | cut -d+ -f2); y0=$(echo "$o" | cut -d+ -f3)
    # "Advanced" at (600, 150, 80, 40), "Loudness" at (360, 203, 80, 40), doubled.
    xdotool mousemove $((x0 + 1280)) $((y0 + 340)) click 1
    # The advanced view fits (1380 x 870); the app's window moves up to stay
    # on the screen, so the next click is aimed anew.
    wait_for_editor 1380x870 || fail "no 1380x870 plug-in window after clicking Advanced"
    o=$(editor_origin 1380x870); x0=$(echo "$o" | cut -d+ -f2); y0=$(echo "$o" | cut -d+ -f3)
    xdotool mousemove $((x0 + 800)) $((y0 + 446)) click 1
    deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        h=$(app_size | cut -dx -f2)
        [ -n "$h" ] && [ "$h" -gt 900 ] && break
        sleep 0.2
    done
    sleep 1
    crop=$(app_crop); size=${crop%%+*}; w=${size%x*}; h=${size#*x}
    x=$(echo "$crop" | cut -d+ -f2); y=$(echo "$crop" | cut -d+ -f3)
    echo "advanced with the panel at Xft.dpi 192 on 1920x1080: the app's window is $crop"
    [ "$h" -le 1080 ] && [ "$w" -le 1920 ] || fail "the window ($size) is larger than the 1920x1080 screen"
    [ "$h" -ge 900 ] || fail "the window ($size) did not grow to fill the screen's height"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1920 ] && [ $((y + h)) -le 1080 ] \
        || fail "the window ($crop) does not lie on the 1920x1080 screen"
    import -window root -crop "$crop" +repage "$shots/desktop-200-fit-1080.png" 2>/dev/null
    stop_app ;;
grip)
    start_app
    wait_for_editor 690x250 || fail "no 690x250 plug-in window"
    o=$(editor_origin 690x250); x0=$(echo "$o" | cut -d+ -f2); y0=$(echo "$o" | cut -d+ -f3)
    # The handle in the lower right corner, dragged by half the window's size.
    xdotool mousemove $((x0 + 684)) $((y0 + 244)) sleep 0.3 mousedown 1 sleep 0.2 \
        mousemove $((x0 + 800)) $((y0 + 290)) sleep 0.2 mousemove $((x0 + 1029)) $((y0 + 369)) sleep 0.3 mouseup 1
    sleep 0.5
    wait_for_editor 1035x375 || fail "dragging the corner to 150 % gave no 1035x375 window"
    echo "dragged to 150 %: plug-in window $geometry"
    sleep 1
    stop_app ;;
reopen)
    start_app
    wait_for_editor 1035x375 || fail "the app did not reopen at the size it was left at"
    echo "reopened: plug-in window $geometry"
    stop_app ;;
esac
exit 0
