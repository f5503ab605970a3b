# Shared by the project's scripts: build folder, its own Wine prefix, and the
# prefix's server kept up for the length of one run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QDXI_BUILD:-$root/build}
export WINEPREFIX=$build/wineprefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine is needed; without this wineboot looks for them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine turns Windows file names into Unix ones through the locale's
# character set: under the C locale of a bare machine it cannot make a name
# outside ASCII. C.UTF-8 is in every Debian libc.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi

build_project() {
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DQDXI_WARNINGS_AS_ERRORS=${QDXI_WARNINGS_AS_ERRORS:-OFF} \
    -DCMAKE_BUILD_TYPE=${QDXI_CONFIG:-RelWithDebInfo} >/dev/null
  cmake --build "$build" -j "$(nproc)"
}

# The build with a short word of how far it is, on stderr: the percentage
# in place on a terminal, every quarter in a log. The whole output goes to
# <build>/build.log, and its end is shown when the build fails.
build_with_progress() {
  mkdir -p "$build"
  local log=$build/build.log
  echo "building in $build ($(nproc) jobs; a first build takes a few minutes, later ones seconds)" >&2
  local tty=0
  [ -t 2 ] && tty=1
  set +e
  build_project >"$log" 2>&1 &
  local pid=$! last=-1 now
  while kill -0 "$pid" 2>/dev/null; do
    now=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -1 | tr -dc '0-9')
    if [ -n "$now" ]; then
      if [ $tty = 1 ] && [ "$now" != "$last" ]; then printf '\r  built %3d%%' "$now" >&2; last=$now
      elif [ $tty = 0 ] && [ $((now / 25)) != $((last / 25)) ]; then echo "  built $now%" >&2; last=$now
      fi
    fi
    sleep 1
  done
  wait "$pid"
  local status=$?
  set -e
  [ $tty = 1 ] && printf '\r' >&2
  if [ $status != 0 ]; then
    echo "the build failed; the end of $log:" >&2
    tail -40 "$log" >&2
    return $status
  fi
  echo "  built." >&2
}

make_prefix() {
  [ -f "$WINEPREFIX/.qdxi-ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  # The null display driver gives real windows and message boxes with no X server.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  # Let the setting reach the next start; without the wait CreateWindowEx still looks for X.
  wineserver -w
  touch "$WINEPREFIX/.qdxi-ready"
}

# Start the server and services once, detached from our pipes, so each program
# starts fast and no background process keeps a pipe of ours open.
wine_up() {
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
}

wine_down() {
  wineserver -k >/dev/null 2>&1 || true
}

# Registers the bundled sample instrument in the build's prefix (both of its
# registrations and its page), so qdxi finds it like any installed DXi.
register_sample() {
  wine regsvr32 /s "$build/bin/Quillmere Sample Synth.dll" </dev/null >/dev/null 2>&1
}
