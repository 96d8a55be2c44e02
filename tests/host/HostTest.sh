#!/usr/bin/env bash
# HostTest.sh SCENARIO HOST JUDGE: runs zelaudiohost as a user would and judges what it played.
#
# HOST is the host program: the native one, on the simulated machine, or the Windows one, which
# then runs under Wine with a private PulseAudio loopback; what it plays is recorded from the
# null sink's monitor. JUDGE is the native command-line tone judge.
#
# A run is tried again only when the library itself reported a dropout (the host's summary says
# how many); any other failure fails the test.
set -uo pipefail
scenario=$1
host=$2
judge=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

readonly kAttempts=3
readonly kToneSeconds=10
readonly kToneMinSeconds=9        # the part of the tone that must be heard clean
readonly kRecordSettleSeconds=1   # until the input's and the output's clocks agree
readonly kReopenSeconds=2
readonly kAsioSettleSeconds=0.1   # the loopback's one block of delay
readonly kGuid='^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$'

scratch=$(mktemp -d)
wine=false
case "$host" in *.exe) wine=true ;; esac

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The prefix's wineserver stays for the other tests of the run; whoever runs them ends it.
asio_registered=false
finish() {
  if $asio_registered; then zel_wine_unregister_loopback; fi
  if $wine; then zel_pulse_stop; fi
  rm -rf "$scratch"
}
trap finish EXIT

if $wine; then
  source "$root/scripts/lib/wine-env.sh"
  source "$root/scripts/lib/pulse-env.sh"
  zel_wine_env "$(cd "$(dirname "$host")/.." && pwd)"
  zel_pulse_start || fail "the PulseAudio loopback did not start"
fi

# A path as the host sees it: Windows programs see this machine's root as drive Z:.
host_path() {
  if $wine; then echo "Z:$1"; else echo "$1"; fi
}

# run_program OUTPUT PROGRAM ARG...: runs a program of the build, under Wine when it is one, and
# keeps what it printed in OUTPUT (with Unix line ends).
run_program() {
  local output=$1
  shift
  if $wine; then
    "$root/scripts/wine-run" "$@" 2>&1 | tr -d '\r' >"$output"
  else
    "$@" >"$output" 2>&1
  fi
  return "${PIPESTATUS[0]}"
}

# run_host OUTPUT ARG...: runs the host; while it runs under Wine, the sink's monitor is recorded
# to OUTPUT.monitor.wav, and the number of times that the sound server ran short of what Wine
# played goes to OUTPUT.underruns.
run_host() {
  local output=$1
  shift
  local recorder='' mark=0
  if $wine; then
    mark=$(zel_pulse_log_lines)
    recorder=$(zel_pulse_record "$output.monitor.wav")
  fi
  run_program "$output" "$host" "$@"
  local status=$?
  if [ -n "$recorder" ]; then
    kill -INT "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    zel_pulse_underruns_since "$mark" >"$output.underruns"
  fi
  cat "$output"
  return $status
}

dropouts() {
  sed -n 's/^dropouts: \([0-9]*\),.*/\1/p' "$1" | tail -n 1
}

# attempt NAME CHECK: runs the function CHECK (which runs the host into $scratch/NAME.out and
# judges it) until it passes; a failed attempt is tried again only when the library reported a
# dropout in it.
attempt() {
  local name=$1 check=$2 try
  for try in $(seq 1 "$kAttempts"); do
    if "$check" "$scratch/$name.out"; then
      echo "PASS: $name"
      return 0
    fi
    local count
    count=$(dropouts "$scratch/$name.out")
    if [ -z "$count" ] || [ "$count" -eq 0 ]; then
      # A gap that the sound server filled because Wine fed it late is the rig's, not the
      # library's; it fails all the same, but says so.
      local underruns
      underruns=$(cat "$scratch/$name.out.underruns" 2>/dev/null || echo 0)
      if [ "$underruns" -gt 0 ]; then
        fail "$name (no dropout was reported; the sound server's stream from Wine underran while the host ran" \
          "(underruns: $underruns), so Wine fed it late)"
      fi
      fail "$name (no dropout was reported, so it is not tried again)"
    fi
    echo "$name: the library reported $count dropouts; trying again ($try of $kAttempts)" >&2
  done
  fail "$name: dropouts in every attempt"
}

# The UID in the host's "playing ..." or "recording ..." line.
opened_uid() {
  sed -n -E "s/^$2 .* \(([^()]*)\), [0-9]+ channels.*/\1/p" "$1" | head -n 1
}

judge_file() {
  "$judge" "$@" || return 1
}

check_monitor_tone() {
  local output=$1
  shift
  run_host "$output" tone --seconds "$kToneSeconds" "$@" || return 1
  grep -q '^dropouts: ' "$output" || return 1
  judge_file "$output.monitor.wav" --min-seconds "$kToneMinSeconds"
}

check_tone() { check_monitor_tone "$1"; }
check_tone_32000() {
  check_monitor_tone "$1" --rate 32000 || return 1
  grep -q 'stream at 32000 Hz' "$1" || { echo "the stream did not run at 32000 Hz" >&2; return 1; }
}

check_record() {
  local output=$1 recording=$scratch/recording.wav settings=$scratch/settings.txt
  shift
  rm -f "$recording" "$settings"
  run_host "$output" tone --seconds "$kToneSeconds" --record "$(host_path "$recording")" \
    --settings "$(host_path "$settings")" "$@" || return 1
  [ -s "$settings" ] || { echo "no settings were stored" >&2; return 1; }
  judge_file "$recording" --settle "$kRecordSettleSeconds" --min-seconds $((kToneMinSeconds - kRecordSettleSeconds))
}

check_reopen() {
  local output=$1 settings=$scratch/settings.txt
  local stored
  stored=$(cat "$settings")
  run_host "$output" tone --seconds "$kReopenSeconds" --record "$(host_path "$scratch/again.wav")" \
    --settings "$(host_path "$settings")" || return 1
  grep -q '^settings read from ' "$output" || { echo "the stored settings were not read" >&2; return 1; }
  local direction
  for direction in playing recording; do
    local before after
    before=$(opened_uid "$scratch/record.out" "$direction")
    after=$(opened_uid "$output" "$direction")
    [ -n "$before" ] && [ "$before" = "$after" ] ||
      { echo "$direction: '$after' opened again instead of '$before'" >&2; return 1; }
  done
  [ "$(cat "$settings")" = "$stored" ] || { echo "the settings changed on reopening" >&2; return 1; }
}

case "$scenario" in
rig)
  # Plain waveOut calls under Wine, heard on the sink's monitor: the rig itself works.
  recorder=$(zel_pulse_record "$scratch/probe.wav")
  run_program "$scratch/probe.out" "$(dirname "$host")/wave_out_probe.exe" 3
  status=$?
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null
  cat "$scratch/probe.out"
  [ "$status" -eq 0 ] || fail "the probe did not play"
  judge_file "$scratch/probe.wav" --min-seconds 2.5 || fail "the probe's tone was not heard clean"
  ;;
help)
  run_program "$scratch/help.out" "$host" --help || fail "--help failed"
  cat "$scratch/help.out"
  for word in list tone; do
    grep -q "^  $word " "$scratch/help.out" || fail "--help does not mention '$word'"
  done
  run_program "$scratch/tonehelp.out" "$host" tone --help || fail "tone --help failed"
  for option in --class --seconds --rate --record --settings; do
    grep -q -- "$option" "$scratch/tonehelp.out" || fail "tone --help does not mention $option"
  done
  if run_program "$scratch/rate.out" "$host" tone --rate 100 --seconds 1; then
    fail "tone --rate 100 succeeded"
  fi
  cat "$scratch/rate.out"
  grep -q 'The parameter is out of range. (error 21)' "$scratch/rate.out" || fail "no error text for --rate 100"
  ;;
list)
  run_host "$scratch/list.out" list || fail "list failed"
  # The MME class's section: every device has a name and a GUID for its UID.
  awk "/^class 'mme '/ {on = 1; next} /^class / {on = 0} on" "$scratch/list.out" >"$scratch/mme.txt"
  uids=$(sed -n 's/^    uid  *//p' "$scratch/mme.txt")
  [ -n "$uids" ] || fail "the MME class lists no devices"
  while read -r uid; do
    [[ "$uid" =~ $kGuid ]] || fail "the UID '$uid' is not a GUID"
  done <<<"$uids"
  grep -q '^    channels  [1-9][0-9]* in' "$scratch/mme.txt" || fail "no MME input listed"
  grep -q '^    channels  [0-9]* in, [1-9][0-9]* out' "$scratch/mme.txt" || fail "no MME output listed"
  if grep -q '^  $' "$scratch/mme.txt"; then fail "a device without a name"; fi
  ;;
tone) attempt tone check_tone ;;
tone-32000) attempt tone-32000 check_tone_32000 ;;
record)
  attempt record check_record
  attempt reopen check_reopen
  ;;
record-32000)
  check_record_32000() { check_record "$1" --rate 32000; }
  attempt record-32000 check_record_32000
  ;;
asio-record)
  # Through the loopback ASIO driver: under Wine it is found in the prefix's registry and created
  # through COM, natively it is part of the simulated machine. Its inputs hear its outputs one block
  # later, so the recording holds the tone from the start, with no sound server in between.
  if $wine; then
    zel_wine_prefix_ready || fail "the Wine prefix could not be made"
    zel_wine_register_loopback || fail "the loopback ASIO driver could not be registered"
    asio_registered=true
  fi
  check_asio_record() {
    local output=$1 recording=$scratch/asio.wav
    rm -f "$recording"
    run_host "$output" tone --class asio --seconds "$kToneSeconds" --record "$(host_path "$recording")" || return 1
    grep -q '^playing .* on zelaudiodevice Loopback (' "$output" ||
      { echo "the tone did not play on the loopback ASIO driver" >&2; return 1; }
    judge_file "$recording" --settle "$kAsioSettleSeconds" --min-seconds "$kToneMinSeconds"
  }
  attempt asio-record check_asio_record
  ;;
*) fail "unknown scenario $scenario" ;;
esac
