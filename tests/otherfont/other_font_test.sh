#!/usr/bin/env bash
# Runs the tests that check the sample page's size in a second prefix of the
# build whose dialog font has other metrics: a test that holds one machine's
# pixels fails here on every machine, not only on one with other fonts.
# The font is made larger by the prefix's screen resolution (144 dots per
# inch for Windows' 96): substituting "MS Shell Dlg" by another face would
# not do, since the faces every machine with Wine has (fonts-dejavu-core)
# all measure 7 x 13 dialog base units at 8 points.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib.sh"
bin=$build/bin
main_prefix=$build/wineprefix
export WINEPREFIX=$build/wineprefix-otherfont

page_size() {
  (cd "$bin" && WINEPREFIX=$1 wine regsvr32 /s "Quillmere Sample Synth.dll" </dev/null >/dev/null 2>&1 &&
    WINEPREFIX=$1 wine qdxi.exe list --details </dev/null 2>/dev/null) |
    tr -d '\r' | grep -m1 -o 'page 0 [0-9]* x [0-9]*' || true
}

if [ ! -f "$WINEPREFIX/.qdxi-dpi" ]; then
  make_prefix
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
  # Read when the server starts: let this one end first.
  wineserver -w
  touch "$WINEPREFIX/.qdxi-dpi"
fi
wine_up
trap wine_down EXIT
expected=$(page_size "$main_prefix")
measured=$(page_size "$WINEPREFIX")
echo "sample page: $measured here, $expected in the main prefix"
if [ -z "$measured" ] || [ "$measured" = "$expected" ]; then
  echo "this prefix's dialog font measures as the main prefix's; the run would prove nothing" >&2
  exit 1
fi

cd "$bin"
wine SampleSynthTest.exe --gtest_filter='SynthPropertyPage*' </dev/null
wine QdxiTest.exe --gtest_filter='Qdxi.ListDetails*' </dev/null
wine ValidateTest.exe --gtest_filter='ValidateTest.ListDetails*:ValidateTest.TheJsonFileCarriesTheFacts' </dev/null
