#!/bin/sh
# A stand-in for the Wine loader in the shell tests of the Wine wrapper: wineboot starts a
# "session" that lives 60 s with the descriptors it was given and records its process id;
# "show-cache" prints the Mesa shader cache setting a program gets; the desktop keeper's
# --hold records its id and lives 60 s, --wait returns once it is there (within a minute, as
# the real keeper's wait: a loaded machine can take seconds to start it); every other command
# succeeds at once, but the command STAND_IN_FAIL names (its first word) fails with status 5.
# Each id is recorded in the prefix ($WINEPREFIX).
[ -n "${STAND_IN_FAIL:-}" ] && [ "$1" = "$STAND_IN_FAIL" ] && exit 5
if [ "$1" = wineboot ]; then
  sleep 60 &
  echo $! > "$WINEPREFIX/session.pid"
fi
[ "$1" = show-cache ] && echo "cache=${MESA_SHADER_CACHE_DISABLE:-unset}"
case "$1 ${2:-}" in
  *desktop_keeper.exe\ --hold) echo $$ > "$WINEPREFIX/keeper.pid"; exec sleep 60 ;;
  *desktop_keeper.exe\ --wait)
    for _ in $(seq 600); do [ -s "$WINEPREFIX/keeper.pid" ] && exit 0; sleep 0.1; done
    exit 1 ;;
esac
exit 0
