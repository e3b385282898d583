#!/usr/bin/env bash
# The real window on a virtual X server: zmplay starts on a demo card, shows
# the first picture, the Map button opens the map and the info panel, a
# screenshot of its window is taken from the X server, the picture must not
# be blank, the video area must show the recording, the list its drives, the
# title band the info panel and the map its track, and zmplay must close
# cleanly (exit 0; under AddressSanitizer that also means no leak).
# Usage: window-under-xvfb.sh ZMPLAY ZMCARD [SCREENSHOT.png]
set -euo pipefail
zmplay=$1 zmcard=$2 keep=${3:-}
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
# Under LeakSanitizer: what the X, D-Bus and GL client libraries keep until
# exit is theirs (suppressed by library, never by our own frames). The
# software GL driver allocates once while the web engine's shared context
# picks its configuration at start, and is unloaded before the leak check:
# only the slow unwinder sees through its frames to the GLX library that
# called it.
printf 'leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxcb\nleak:libQt6WebEngineCore.so\nleak:libudev.so\nleak:libGLX_mesa.so\n' \
  >"$work/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp:fast_unwind_on_malloc=0"
# The keyboard library of X hands strndup a string that is not terminated
# within the length it gives, which strict string checks take for an
# overflow: those checks stay off for this process.
# The web engine of the map window frees some of its own objects with
# another size than they were made with while a page is torn down.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0:new_delete_type_mismatch=0"
# No sound server here: the window plays on silently.
export PULSE_SERVER="unix:$work/no-such-socket"
"$zmcard" make-demo "$work/card.img" --size-gib 3 >/dev/null

# In the sanitizer build the map stays closed here: with the map open on X
# the window draws through Mesa's software OpenGL driver, which is unloaded
# before exit and leaves a few allocations that LeakSanitizer can no longer
# put to any library (so no suppression by library can name them). The map
# and the info panel are checked in the normal build's run of this test, and
# in the sanitizer build in process (offscreen) by the window's unit tests.
# (ldd's whole output is read first: with pipefail, `ldd | grep -q` fails
# whenever grep stops reading before ldd has written everything.)
withMap=1
libraries=$(ldd "$zmplay")
case $libraries in *libasan*) withMap=0 ;; esac
echo "$withMap" >"$work/with-map.txt"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
zmplay=$1 work=$2 withMap=$(cat "$2/with-map.txt")
QT_QPA_PLATFORM=xcb "$zmplay" --no-auto-open --card "$work/card.img" --quit-after-ms 10000 --stats \
  >"$work/stats.json" 2>"$work/stderr.txt" &
pid=$!
# The main window (the splash before it is titled "Banner").
wid=$(timeout 20 xdotool search --sync --onlyvisible --all --class --name "^zmplay$" | head -1)
if [ -z "$wid" ]; then echo "no zmplay window appeared"; kill $pid; wait $pid; exit 1; fi
sleep 1
# The Map button (1115, at 828,485 in the 505 pixels high starting size;
# lower by the G-sensor graph's bar when it is docked) opens the map window
# beside the view and the GPS info panel in the title band.
height=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
echo $((height - 505)) >"$work/dy.txt"
if [ "$withMap" = 1 ]; then xdotool mousemove --window "$wid" 828 $((485 + height - 505)) click 1; fi
sleep 4
# The web view turns the window into one drawn through OpenGL, which gives it
# a new X window: look it up again.
wid=$(timeout 10 xdotool search --sync --onlyvisible --all --class --name "^zmplay$" | head -1)
import -window "$wid" "$work/window.png"
wait $pid
echo "zmplay exit $?" >"$work/exit.txt"
INSIDE
chmod +x "$work/inside.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/inside.sh" "$zmplay" "$work"

status=0
code=$(sed -n 's/zmplay exit //p' "$work/exit.txt" 2>/dev/null || true)
if [ "$code" != 0 ]; then
  echo "zmplay did not close cleanly (exit '${code}'); its stderr:"; cat "$work/stderr.txt"; status=1
fi
[ -n "$keep" ] && [ -f "$work/window.png" ] && cp "$work/window.png" "$keep"
if [ ! -f "$work/window.png" ]; then echo "no screenshot"; exit 1; fi
read -r w h sd <<<"$(convert "$work/window.png" -format '%w %h %[fx:standard_deviation]' info:)"
echo "window ${w}x${h}, standard deviation of the whole picture $sd"
awk -v s="$sd" 'BEGIN { exit !(s > 0.05) }' || { echo "the window looks blank"; status=1; }
# The video view starts at (8, 38) and is 640 x 240 in the starting size;
# its middle shows the recording (road, car, sky), never black.
mean=$(convert "$work/window.png" -crop 200x100+228+108 +repage -format '%[fx:mean]' info:)
echo "mean brightness in the middle of the video view $mean"
awk -v m="$mean" 'BEGIN { exit !(m > 0.15) }' || { echo "the video view is black"; status=1; }
# The list below the view (8,290 640x160, lower by the graph) lists the card's drives: text on
# white, not an empty white box.
dy=$(cat "$work/dy.txt")
listsd=$(convert "$work/window.png" -crop 400x90+8+$((308 + dy)) +repage -format '%[fx:standard_deviation]' info:)
echo "standard deviation in the recording list $listsd"
awk -v s="$listsd" 'BEGIN { exit !(s > 0.05) }' || { echo "the recording list is empty"; status=1; }
withMap=$(cat "$work/with-map.txt")
if [ "$withMap" = 1 ]; then
# The info panel's light value fields in the dark title band.
band=$(convert "$work/window.png" -crop 300x14+216+21 +repage -format '%[fx:mean]' info:)
echo "mean brightness of the info panel's band $band"
awk -v m="$band" 'BEGIN { exit !(m > 0.3) }' || { echo "the info panel is not shown"; status=1; }
# The map window docked right of the view (648,38 280x280) draws the track
# (and, with no tile server in reach, says so): not an empty box.
mapsd=$(convert "$work/window.png" -crop 260x200+658+70 +repage -format '%[fx:standard_deviation]' info:)
echo "standard deviation in the map window $mapsd"
awk -v s="$mapsd" 'BEGIN { exit !(s > 0.03) }' || { echo "the map window is empty"; status=1; }
else
  echo "sanitizer build: the map stays closed (see above)"
fi
echo "stats: $(cat "$work/stats.json")"
exit $status
