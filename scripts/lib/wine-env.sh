# Shared by the scripts that run Windows programs: a private Wine prefix inside the build folder.

zel_wine_env() {
  local build=$1
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  ZEL_WINE=$(command -v wine64 || true)
  [ -n "$ZEL_WINE" ] || ZEL_WINE=/usr/lib/wine/wine64
  [ -x "$ZEL_WINE" ] || ZEL_WINE=$(command -v wine)
  export ZEL_WINE
  ZEL_WINESERVER=$(command -v wineserver || true)
  [ -n "$ZEL_WINESERVER" ] || ZEL_WINESERVER=/usr/lib/wine/wineserver
  export ZEL_WINESERVER
}

# Makes the prefix once (under a lock, as CTest runs programs in parallel) and keeps one
# wineserver alive for the whole run.
zel_wine_prefix_ready() {
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$ZEL_WINE" wineboot -i >/dev/null 2>&1
      "$ZEL_WINESERVER" -w
    fi
    # The server outlives this lock: it must not inherit the lock's descriptor.
    "$ZEL_WINESERVER" -p >/dev/null 2>&1 9>&- || true
  ) 9>"$WINEPREFIX.lock"
}

zel_wine_stop() {
  "$ZEL_WINESERVER" -k >/dev/null 2>&1 || true
}
