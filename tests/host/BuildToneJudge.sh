#!/usr/bin/env bash
# BuildToneJudge.sh OUTPUT: builds the command-line tone judge for this machine, for the tests of
# the Windows build, whose recordings are judged on this side.
set -euo pipefail
output=$1
support=$(cd "$(dirname "$0")/../support" && pwd)
flags=$(pkg-config --cflags --libs sndfile) || { echo "FAIL: libsndfile is not installed" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
# shellcheck disable=SC2086
c++ -std=c++20 -O2 -ffp-contract=off -I"$support" -o "$output" "$support/ToneJudge.cpp" "$support/zeltonejudge.cpp" $flags
