#!/usr/bin/env bash
# qdxi's WAV files (16-bit, 24-bit, float) read by an independent reader,
# sox: each opens without a warning, with the format, channels, rate and
# length qdxi wrote.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
for kind in 16 24 float; do
  extra=""
  [ "$kind" = float ] && extra="--float"
  [ "$kind" = 24 ] && extra="--bits 24"
  wine "$bin/qdxi.exe" render "Quillmere Sample Synth" --notes "A-4 C-5,E-5" --seconds 0.5 $extra --out "$kind.wav" \
    </dev/null >/dev/null
  # sox reads the whole file; anything on stderr is a complaint about it.
  info=$(sox --i "$kind.wav" 2>"$kind.err")
  sox "$kind.wav" -n stat 2>>"$kind.err" >/dev/null || true
  grep -v -e '^Samples read' -e '^Length' -e '^Scaled' -e '^Maximum' -e '^Minimum' -e '^Midline' -e '^Mean' \
    -e '^RMS' -e '^Rough' -e '^Volume' -e '^ *$' "$kind.err" >"$kind.complaints" || true
  if [ -s "$kind.complaints" ]; then
    echo "sox complains of the $kind WAV:"; cat "$kind.complaints"; fail=1
  fi
  expected_encoding="Signed Integer PCM"
  expected_bits=$kind
  if [ "$kind" = float ]; then expected_encoding="Floating Point PCM"; expected_bits=32; fi
  precision="Precision      : $kind-bit"
  [ "$kind" = float ] && precision="Precision      : 25-bit"  # sox counts a float's 24 bits and its sign
  for want in "Channels       : 2" "Sample Rate    : 44100" "$precision" \
              "Duration       : 00:00:00.50 = 22050 samples" "Sample Encoding: ${expected_bits}-bit $expected_encoding"; do
    if ! grep -qF "$want" <<<"$info"; then
      echo "the $kind WAV lacks \"$want\":"; echo "$info"; fail=1
    fi
  done
  # Not silence: the notes are in it.
  if ! sox "$kind.wav" -n stat 2>&1 | grep -E '^Maximum amplitude: +0\.[0-9]*[1-9]' >/dev/null; then
    echo "the $kind WAV is silent to sox"; fail=1
  fi
done
[ $fail = 0 ] && echo "sox reads the three WAV files without a complaint"
exit $fail
