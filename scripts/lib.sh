# Shared by the project's scripts: build folder, its own Wine prefix, and the
# prefix's server kept up for the length of one run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QDXI_BUILD:-$root/build}
export WINEPREFIX=$build/wineprefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine is needed; without this wineboot looks for them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

build_project() {
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DQDXI_WARNINGS_AS_ERRORS=${QDXI_WARNINGS_AS_ERRORS:-OFF} \
    -DCMAKE_BUILD_TYPE=${QDXI_CONFIG:-RelWithDebInfo} >/dev/null
  cmake --build "$build" -j "$(nproc)"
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
