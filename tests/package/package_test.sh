#!/usr/bin/env bash
# Makes the package from the build folder, unpacks it far from the build tree
# into a fresh Wine prefix, and runs qdxi from the unpacked folder: list,
# render and validate must work with nothing of the build reachable.
set -euo pipefail
build=$1
cpack=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/../../scripts/lib.sh"
export WINEPREFIX=$work/prefix
finish() {
  wine_down
  rm -rf "$work"
}
trap finish EXIT

(cd "$build" && "$cpack" -G ZIP --config CPackConfig.cmake -B "$work/made" >/dev/null)
zip=$(ls "$work"/made/*.zip)
echo "package: $(basename "$zip"): $(du -k "$zip" | cut -f1) KB"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$(ls -d "$work"/unpacked/*/)
for f in "Quillmere DXi Adapter.dll" "Quillmere DXi Isolated.exe" qdxi.exe "Quillmere Sample Synth.dll" INSTALL.txt; do
  [ -f "$folder/$f" ] || { echo "the package lacks $f" >&2; exit 1; }
done

# Every line of the text ends in CR LF, as Windows editors expect.
if [ "$(grep -c $'\r$' "$folder/INSTALL.txt")" != "$(wc -l <"$folder/INSTALL.txt")" ]; then
  echo "INSTALL.txt lacks Windows line endings" >&2; exit 1
fi

make_prefix
wine_up
cd "$folder"
wine regsvr32 /s "Quillmere Sample Synth.dll" </dev/null
out=$(wine qdxi.exe list </dev/null)
echo "$out"
grep -q "Quillmere Sample Synth (direct)" <<<"$out"
# The sample is registered from the package's folder, not the build's.
wine qdxi.exe list --details </dev/null | tee "$work/details.txt"
if grep -qi "$(basename "$build")\\\\bin" "$work/details.txt"; then echo "an instrument is served from the build tree" >&2; exit 1; fi
wine qdxi.exe render "Quillmere Sample Synth" --notes "C-4 E-4 G-4 -" --out phrase.wav </dev/null
[ "$(stat -c %s phrase.wav)" -gt 44100 ]
wine qdxi.exe validate "Quillmere Sample Synth" --strictness 2 --seed 1 </dev/null
# Isolated, the instrument's process comes from beside the unpacked DLL and
# plays the same phrase byte for byte.
wine reg add 'HKCU\Software\Quillmere\DXi Adapter\Isolated' /v '*' /t REG_DWORD /d 1 /f </dev/null >/dev/null
wine qdxi.exe render "Quillmere Sample Synth" --notes "C-4 E-4 G-4 -" --out isolated.wav </dev/null
cmp phrase.wav isolated.wav
echo "the package works on its own"
