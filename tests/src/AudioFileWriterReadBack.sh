#!/usr/bin/env bash
# AudioFileWriterReadBack.sh FOLDER: reads back with libsndfile every WAVE file that the Windows
# test program left in a folder below FOLDER, and compares it sample for sample with the raw
# samples beside it. A file named chC-R.wav must have C channels at R Hz and give back chC-R.f32
# (interleaved 32-bit little-endian floats) exactly. The reader is built here, for this machine.
set -uo pipefail
folder=$1
here=$(cd "$(dirname "$0")" && pwd)
expected_files=4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

reader=$scratch/AudioFileWriterReadBack
flags=$(pkg-config --cflags --libs sndfile) || { echo "FAIL: libsndfile is not installed" >&2; exit 1; }
# shellcheck disable=SC2086
c++ -std=c++17 -O1 -o "$reader" "$here/AudioFileWriterReadBack.cpp" $flags || { echo "FAIL: cannot build the reader" >&2; exit 1; }

checked=0
failed=0
shopt -s nullglob
for wav in "$folder"/*/*.wav; do
  name=$(basename "$wav" .wav)
  channels=${name#ch}
  channels=${channels%%-*}
  rate=${name##*-}
  checked=$((checked + 1))
  if ! problem=$("$reader" "$wav" "${wav%.wav}.f32" "$channels" "$rate" 2>&1); then
    echo "FAIL: $name: $problem" >&2
    failed=$((failed + 1))
  fi
done

if [ "$checked" -ne "$expected_files" ]; then
  echo "FAIL: found $checked files instead of $expected_files in $folder" >&2
  exit 1
fi
echo "readback: $((checked - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
