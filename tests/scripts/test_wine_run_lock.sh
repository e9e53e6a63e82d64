#!/bin/sh
# The Wine wrapper's prefix set-up (scripts/wine-run.sh.in) with a stand-in Wine whose
# wineboot leaves a long-lived process behind, as Wine's session does: that process must not
# hold the set-up lock, so a second prefix of the same build is set up at once; and given a
# prefix, the wrapper writes nothing outside it.
# Usage: test_wine_run_lock.sh WINE-RUN.SH.IN
set -eu
template=$1
dir=$(mktemp -d)
lingering=
cleanup() {
  [ -n "$lingering" ] && kill "$lingering" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The stand-in: wineboot starts a "session" that lives 60 s with the descriptors it was given
# and records its process id; "show-cache" prints the Mesa shader cache setting a program gets;
# every other command succeeds at once.
cat > "$dir/fake-wine" <<'FAKE'
#!/bin/sh
if [ "$1" = wineboot ]; then
  sleep 60 &
  echo $! > "$WINEPREFIX/session.pid"
fi
[ "$1" = show-cache ] && echo "cache=${MESA_SHADER_CACHE_DISABLE:-unset}"
exit 0
FAKE
chmod +x "$dir/fake-wine"
sed -e "s|@WINE_TREE@|$dir|" -e "s|@WINE_LOADER@|$dir/fake-wine|" -e "s|@WINE_ARCH@|x86_64|" "$template" > "$dir/wine-run"
chmod +x "$dir/wine-run"

mkdir -p "$dir/first" "$dir/second"
DISPLAY=:0 KORVEL_WINEPREFIX="$dir/first" "$dir/wine-run"
lingering=$(cat "$dir/first/session.pid")
kill -0 "$lingering"  # the first prefix's session still runs

start=$(date +%s)
if ! DISPLAY=:0 KORVEL_WINEPREFIX="$dir/second" timeout 20 "$dir/wine-run"; then
  echo "FAIL: the second prefix's set-up waited for the first prefix's session"
  exit 1
fi
took=$(( $(date +%s) - start ))
[ -f "$dir/second/.korvel-ready-2" ] || { echo "FAIL: the second prefix was not set up"; exit 1; }
kill "$(cat "$dir/second/session.pid")" 2>/dev/null || true
if [ "$took" -ge 10 ]; then
  echo "FAIL: the second prefix's set-up took ${took} s"
  exit 1
fi
# Given a prefix, the wrapper writes into nothing else (its HOME and lock live in the prefix).
others=$(cd "$dir" && ls -A | grep -v -x -e fake-wine -e wine-run -e first -e second || true)
if [ -n "$others" ]; then
  echo "FAIL: the wrapper wrote beside the prefixes it was given: $others"
  exit 1
fi
# Programs run without Mesa's shader disk cache (its exit waits for a thread at the lowest
# priority, which a busy machine starves past Wine's kill timer), unless the caller says.
cache=$(DISPLAY=:0 KORVEL_WINEPREFIX="$dir/first" "$dir/wine-run" show-cache)
kept=$(DISPLAY=:0 KORVEL_WINEPREFIX="$dir/first" MESA_SHADER_CACHE_DISABLE=false "$dir/wine-run" show-cache)
if [ "$cache" != cache=true ] || [ "$kept" != cache=false ]; then
  echo "FAIL: the shader cache setting a program gets: '$cache', '$kept' when the caller set false"
  exit 1
fi
echo "2 passed, 0 failed"
