#!/bin/bash
# The Wine session the scripts start (scripts/display.sh with the build's Wine wrapper) ends
# with stop_display, whichever prefix it runs in: the build's own, or the one KORVEL_WINEPREFIX
# names in its place; a session in the build's prefix that a run in another prefix did not
# start (a suite run or the viewer there) goes on. Stand-ins play Wine: the wrapper's loader (tests/scripts/stand_in_wine.sh)
# leaves its prefix set-up's session and the desktop keeper running, as Wine does, and
# "wineserver" starts a persistent server with -p and ends every process of the prefix's
# session with -k. Each process records its id in the prefix it belongs to.
# Usage: test_wine_session_end.sh DISPLAY.SH WINE-RUN.SH.IN
set -eu
display_sh=$1
template=$2
dir=$(mktemp -d)
cleanup() {
  for f in "$dir"/*/*.pid "$dir"/build/wineprefix/*.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/bin" "$dir/build"
cp "$(dirname "$0")/stand_in_wine.sh" "$dir/fake-wine"
cat > "$dir/bin/wineserver" <<'FAKE'
#!/bin/sh
[ -d "$WINEPREFIX" ] || exit 1
case "$1" in
  -p) sleep 60 </dev/null >/dev/null 2>&1 &
      echo $! > "$WINEPREFIX/server.pid" ;;
  -k) for f in "$WINEPREFIX"/*.pid; do
        [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
      done ;;
esac
exit 0
FAKE
chmod +x "$dir/fake-wine" "$dir/bin/wineserver"
sed -e "s|@WINE_TREE@|$dir/build|" -e "s|@WINE_LOADER@|$dir/fake-wine|" -e "s|@WINE_ARCH@|x86_64|" "$template" \
  > "$dir/build/wine-run"
chmod +x "$dir/build/wine-run"
touch "$dir/build/desktop_keeper.exe"

# A process that is gone, or a zombie nobody has reaped yet, no longer runs. Its state is read
# once: a zombie reaped between two reads (the machine's init reaps its orphans every two
# seconds here) would otherwise look like a process still running.
running() {
  local stat
  stat=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) && [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# One case: the prefix KORVEL_WINEPREFIX names ("" for none), how the session starts (as the
# test command does, or as the run command does: the wrapper called without a program), the
# prefix the session must be in. After stop_display no process of it may run. With a fifth
# argument, a session of another run is running in the build's prefix all along and must
# still run after it.
failed=0 passed=0
check() {
  local name=$1 korvel_prefix=$2 start=$3 prefix=$4 bystander=${5:-}
  rm -f "$prefix"/*.pid
  if [ -n "$bystander" ]; then
    mkdir -p "$dir/build/wineprefix"
    sleep 300 </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/build/wineprefix/bystander.pid"
  fi
  (
    export PATH="$dir/bin:$PATH" DISPLAY=:0 WINEPREFIX="$dir/build/wineprefix"
    if [ -n "$korvel_prefix" ]; then export KORVEL_WINEPREFIX=$korvel_prefix; else unset KORVEL_WINEPREFIX; fi
    source "$display_sh"
    start_display
    if [ "$start" = test ]; then start_wine_session "$dir/build"; else "$dir/build/wine-run"; fi
    stop_display
  )
  local pids=0 left="" gone=""
  for f in "$prefix"/*.pid; do
    [ -f "$f" ] || continue
    pids=$((pids + 1))
    # The stand-in's -k has sent its signal; give the process a bounded moment to go.
    local alive=1
    for _ in $(seq 100); do
      running "$(cat "$f")" || { alive=0; break; }
      sleep 0.1
    done
    [ "$alive" -eq 1 ] && left="$left $(basename "$f" .pid)"
  done
  if [ -n "$bystander" ]; then
    running "$(cat "$dir/build/wineprefix/bystander.pid")" || gone=yes
    kill "$(cat "$dir/build/wineprefix/bystander.pid")" 2>/dev/null || true
    rm -f "$dir/build/wineprefix/bystander.pid"
  fi
  if [ "$pids" -eq 0 ]; then
    echo "FAIL: $name: no session was started in $prefix"
    failed=$((failed + 1))
  elif [ -n "$left" ]; then
    echo "FAIL: $name: still running after stop_display:$left"
    failed=$((failed + 1))
  elif [ -n "$gone" ]; then
    echo "FAIL: $name: stop_display ended the session in the build's prefix, which the run did not use"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}
check "test command, the build's prefix" "" test "$dir/build/wineprefix"
check "test command, KORVEL_WINEPREFIX" "$dir/other" test "$dir/other" bystander
check "run command, the build's prefix" "" run "$dir/build/wineprefix"
check "run command, KORVEL_WINEPREFIX" "$dir/another" run "$dir/another" bystander
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
