#!/bin/sh
# The Wine wrapper's prefix set-up (scripts/wine-run.sh.in) with a stand-in Wine whose
# wineboot leaves a long-lived process behind, as Wine's session does: that process must not
# hold the set-up lock, so a second prefix of the same build is set up at once; given a
# prefix, the wrapper writes nothing outside it; and a wrapper that fails before the program
# starts says which step failed.
# Usage: test_wine_run_lock.sh WINE-RUN.SH.IN
set -eu
template=$1
dir=$(mktemp -d)
lingering=
keeper=
cleanup() {
  [ -n "$lingering" ] && kill "$lingering" 2>/dev/null || true
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# The stand-in Wine (tests/scripts/stand_in_wine.sh): wineboot leaves a "session" running.
cp "$(dirname "$0")/stand_in_wine.sh" "$dir/fake-wine"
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
others=$(cd "$dir" && ls -A | grep -v -x -e fake-wine -e wine-run -e first -e second -e desktop_keeper.exe || true)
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
# With the desktop keeper beside the programs, the wrapper called without a program starts it
# and returns once it holds the desktop; the keeper lives on with none of the caller's
# descriptors, so a caller reading the wrapper's output to its end does not wait for the session.
touch "$dir/desktop_keeper.exe"
mkdir -p "$dir/third"
start=$(date +%s)
out=$(DISPLAY=:0 KORVEL_WINEPREFIX="$dir/third" timeout 30 "$dir/wine-run" 2>&1) || true
took=$(( $(date +%s) - start ))
keeper=$(cat "$dir/third/keeper.pid" 2>/dev/null || true)
if [ -z "$keeper" ] || ! kill -0 "$keeper" 2>/dev/null; then
  echo "FAIL: the wrapper called without a program left no desktop keeper running ($out)"
  exit 1
fi
if [ "$took" -ge 20 ]; then
  echo "FAIL: the wrapper's output stayed open ${took} s: the keeper holds the caller's descriptors"
  exit 1
fi
for fd in 0 1 2; do
  if [ "$(readlink "/proc/$keeper/fd/$fd")" != /dev/null ]; then
    echo "FAIL: the desktop keeper's descriptor $fd is $(readlink "/proc/$keeper/fd/$fd"), not /dev/null"
    exit 1
  fi
done
# A wrapper that fails before the program starts says which step failed on standard error, and a
# failed set-up leaves the prefix unmarked (the next call sets it up again). Each case: its name,
# the prefix, the stand-in command that fails, the wrapper (with a loader that is not there for
# one), the text its message must hold.
sed -e "s|@WINE_TREE@|$dir|" -e "s|@WINE_LOADER@|$dir/no-such-loader|" -e "s|@WINE_ARCH@|x86_64|" "$template" \
  > "$dir/wine-run-no-loader"
chmod +x "$dir/wine-run-no-loader"
touch "$dir/not-a-folder"
mkdir -p "$dir/sixth" && touch "$dir/sixth/.korvel-ready-2"  # set up: the loader's own start is next
failures=0
while IFS='|' read -r name prefix failing wrapper words; do
  status=0
  out=$(DISPLAY=:0 KORVEL_WINEPREFIX="$dir/$prefix" STAND_IN_FAIL="$failing" timeout 30 "$dir/$wrapper" prog.exe 2>&1 >/dev/null) ||
    status=$?
  if [ "$status" -eq 0 ] || ! printf '%s\n' "$out" | grep -q "^wine-run: .*$words"; then
    echo "FAIL: $name: status $status, said '$out'"
    failures=$((failures + 1))
  elif [ "$failing" = wineboot ] && [ -f "$dir/$prefix/.korvel-ready-2" ]; then
    echo "FAIL: $name: the prefix was marked set up"
    failures=$((failures + 1))
  fi
done <<'CASES'
the prefix set-up's wineboot fails|fourth|wineboot|wine-run|wineboot -i failed
the prefix set-up's settings fail|fifth|reg|wine-run|setting failed
the prefix folder cannot be made|not-a-folder/prefix||wine-run|prefix folder
the Wine loader is not there|sixth||wine-run-no-loader|Wine loader
CASES
echo "$((7 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
