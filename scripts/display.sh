# Sourced by the scripts: start_display gives the session a display (a private 24-bit Xvfb
# on a free number when DISPLAY is unset); stop_display ends Wine and that Xvfb again.
KORVEL_XVFB_PID=
start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  KORVEL_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}
# Starts the prefix's Wine session (server, services, desktop held open by the build's desktop
# keeper) detached from this shell's output. A test program that started them itself would hand
# them its output pipe, and the test runner would wait on that pipe until the whole session
# ended. The persistent server comes first (the keeper would start one of its own); where a
# server already runs for the prefix, the keeper keeps that one up.
start_wine_session() {
  mkdir -p "${KORVEL_WINEPREFIX:-$WINEPREFIX}"
  (export WINEPREFIX="${KORVEL_WINEPREFIX:-$WINEPREFIX}"; wineserver -p </dev/null >/dev/null 2>&1) || true
  "$1/wine-run" </dev/null >/dev/null
  "$1/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
  enumerate_audio_once "$1"
}
# The first audio enumeration of a prefix writes each device's entry in its registry by
# read-then-write, which test programs starting together must not do at once: the sound
# set-up test's endpoint case does it alone, once per prefix (when that program is built).
enumerate_audio_once() {
  local probe="$1/sound_test_sound_backends.exe"
  local stamp="${KORVEL_WINEPREFIX:-$1/wineprefix}/.korvel-audio-enumerated"
  if [ -f "$stamp" ] || [ ! -f "$probe" ]; then return 0; fi
  mkdir -p "$1/testrun/audio_enumeration"
  (cd "$1/testrun/audio_enumeration" &&
    "$1/wine-run" "$probe" --gtest_filter='AudioEndpoint.*' </dev/null >/dev/null 2>&1) || true
  touch "$stamp"
}
# Ends the Wine session the scripts started, in the prefix they ran in: KORVEL_WINEPREFIX when it
# is set (wine-run and start_wine_session use it in place of the build's), else WINEPREFIX (the
# build's). A session in any other prefix, the build's own included, is not this run's and
# goes on; with neither set nothing is ended, so a user's default prefix is left alone.
stop_display() {
  local prefix=${KORVEL_WINEPREFIX:-${WINEPREFIX:-}}
  if [ -n "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$KORVEL_XVFB_PID" ]; then kill "$KORVEL_XVFB_PID" 2>/dev/null || true; wait "$KORVEL_XVFB_PID" 2>/dev/null || true; fi
}
