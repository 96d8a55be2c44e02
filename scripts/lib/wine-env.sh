# Shared by the scripts that run Windows programs: a private Wine prefix inside the build folder.

zel_wine_env() {
  local build=$1
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  # Wine maps Windows file names to this side's through the locale: without UTF-8 it cannot make
  # files whose names are not ASCII.
  export LC_ALL=C.UTF-8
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

# zel_wine_register_loopback / zel_wine_unregister_loopback: installs the build's loopback ASIO
# driver in the prefix, as on a machine with one ASIO driver, and takes it away again. The tests
# of the scripted machine expect a prefix without it, so whoever installs it removes it after use.
zel_wine_register_loopback() {
  zel_wine_loopback_server ""
}
zel_wine_unregister_loopback() {
  zel_wine_loopback_server /u
}
# From the DLL's own folder, where the MinGW runtime that it needs lies beside it.
zel_wine_loopback_server() {
  local bin="${WINEPREFIX%/wineprefix}/bin"
  [ -f "$bin/zelasioloopback.dll" ] || { echo "wine-env: $bin/zelasioloopback.dll is not built" >&2; return 1; }
  (cd "$bin" && "$ZEL_WINE" regsvr32 /s $1 zelasioloopback.dll >/dev/null 2>&1)
}

zel_wine_stop() {
  "$ZEL_WINESERVER" -k >/dev/null 2>&1 || true
}
