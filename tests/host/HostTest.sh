#!/usr/bin/env bash
# HostTest.sh SCENARIO HOST JUDGE: runs zelaudiohost as a user would and judges what it played.
#
# HOST is the host program: the native one, on the simulated machine, or the Windows one, which
# then runs under Wine with a private PulseAudio loopback; what it plays is recorded from the
# null sink's monitor. JUDGE is the native command-line tone judge.
#
# A run is tried again only when the library itself reported a dropout (the host's summary says
# how many), or, under Wine, when the sound server ran short of what Wine fed it while the library
# reported none: that gap is the rig's. Any other failure fails the test.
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
readonly kPrimerMinSeconds=3.5    # of the primer's 4 s of tone
readonly kSuiteCases=(GetDeviceList SelectDevices PopulateDeviceProperties TestPrimer)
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
  local rc=0
  if $wine; then
    # Into a file, not a pipe: a Wine process that outlives the program would hold a pipe open.
    "$root/scripts/wine-run" "$@" >"$output.raw" 2>&1 || rc=$?
    tr -d '\r' <"$output.raw" >"$output"
    rm -f "$output.raw"
  else
    "$@" >"$output" 2>&1 || rc=$?
  fi
  return "$rc"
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
  sed -n 's/^dropouts: \([0-9]*\).*/\1/p' "$1" | tail -n 1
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
    local count underruns
    count=$(dropouts "$scratch/$name.out")
    underruns=$(cat "$scratch/$name.out.underruns" 2>/dev/null || echo 0)
    if [ -n "$count" ] && [ "$count" -gt 0 ]; then
      echo "$name: the library reported $count dropouts; trying again ($try of $kAttempts)" >&2
    elif [ -n "$count" ] && [ "$underruns" -gt 0 ]; then
      # The library kept Wine's queue fed, so the sound server's gap came from Wine feeding it late.
      echo "$name: no dropout was reported, but the sound server's stream from Wine underran" \
        "(underruns: $underruns); trying again ($try of $kAttempts)" >&2
    else
      fail "$name (no dropout was reported, so it is not tried again)"
    fi
  done
  fail "$name: a dropout or the sound server's underrun in every attempt"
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

# What the host printed apart from the library's messages ("[...] ..." lines, indented by depth).
answers() {
  grep -v '^ *\[' "$1"
}

# mme_devices LIST: "NUMBER IN OUT NAME" for each device of the MME class in the list's output.
mme_devices() {
  awk -v q="'" '$0 ~ "^class " q "mme " q {on = 1; next} /^class / {on = 0}
    on && /^  [0-9]+\. / {number = $1; sub(/\.$/, "", number); name = $0; sub(/^  [0-9]+\. /, "", name)}
    on && /^    channels / {print number, $2, $4, name}' "$1"
}

check_console() {
  local output=$1 input=$scratch/console.in expected=$scratch/console.expected
  local out_number out_name in_number
  read -r out_number _ _ out_name < <(awk '$2 == 0 && $3 > 0' "$scratch/devices.txt" | head -n 1)
  read -r in_number _ _ _ < <(awk '$2 > 0 && $3 == 0' "$scratch/devices.txt" | head -n 1)
  [ -n "$out_number" ] && [ -n "$in_number" ] || { echo "no MME output or input to select" >&2; return 1; }
  cat >"$input" <<EOF_INPUT
zelaudiodevice.GetResamplerList
zelaudiodevice.SetResampler 2
zelaudiodevice.SetResampler 9
zelaudiodevice.SelectDevice $out_number

zelaudiodevice.SelectMultiDevice $in_number $out_number 0
IO.Audio.SetSampleRate 44100
zelaudiodevice.EnableDisableTestTone 1
zelaudiodevice.EnableDisableTestTone 0
zelaudiodevice.EnableDisableTestTone
zelaudiodevice.SelectDevice 0
zelaudiodevice.SelectMultiDevice $in_number
no.such.command 1
EOF_INPUT
  cat >"$expected" <<EOF_EXPECTED
1. Linear Interpolator
2. Sinc Interpolator Good
3. Sinc Interpolator Better
4. Sinc Interpolator Best
Now use Sinc Interpolator Good
Selecting $out_name
Success.
Success.
Success.
zelaudiodevice.EnableDisableTestTone 0-disable/1-enable
Failed.
zelaudiodevice.SelectMultiDevice index index input_is_master
unknown command 'no.such.command'; the commands are:
  IO.Audio.SetSampleRate - Specifies new device sample rate
  zelaudiodevice.EnableDisableTestTone - Enabled/Disables test-tone generation
  zelaudiodevice.GetResamplerList - output available resampler
  zelaudiodevice.SelectDevice - Selects an audio device (1-N)
  zelaudiodevice.SelectMultiDevice index index bool - Creates an aggregated device for input and output
  zelaudiodevice.SetResampler - Selects a resampler (1-N)
EOF_EXPECTED
  run_host "$output" console <"$input" || { echo "the console did not end with success" >&2; return 1; }
  answers "$output" | grep -q '^console on ' || { echo "the console did not say what it opened" >&2; return 1; }
  answers "$output" | grep -v '^console on ' | diff -u "$expected" - >&2 ||
    { echo "the console's answers differ from the expected ones (-) " >&2; return 1; }
  # The rate change is a group change: the device closed and opened again at 44100 Hz.
  grep -q '^ *\[sample rate changed\] change 44100$' "$output" || { echo "the rate did not change" >&2; return 1; }
}

# The line numbers of the suite's "Running" lines, which must come in the suite's order.
check_cases_ran() {
  local output=$1 previous=0 name line
  shift
  for name in "$@"; do
    line=$(grep -n -x "Running AudioDeviceTests.$name" "$output" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] && [ "$line" -gt "$previous" ] || { echo "$name did not run in its place" >&2; return 1; }
    previous=$line
  done
  grep -q -x "Tests run: $#, failed: 0" "$output" || { echo "the summary is not 'Tests run: $#, failed: 0'" >&2; return 1; }
}

# expect_lines OUTPUT PATTERN...: each extended pattern matches a whole line, in this order.
expect_lines() {
  local output=$1 previous=0 pattern line
  shift
  for pattern in "$@"; do
    line=$(tail -n +$((previous + 1)) "$output" | grep -n -E -x -- "$pattern" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || { echo "no line '$pattern' after line $previous" >&2; return 1; }
    previous=$((previous + line))
  done
}

check_selftest() {
  local output=$1 answered=$scratch/selftest.answers
  run_host "$output" selftest || { echo "the self-test did not end with success" >&2; return 1; }
  answers "$output" >"$answered"
  check_cases_ran "$answered" "${kSuiteCases[@]}" || return 1
  # Every class has its five sections; the MME class lists its devices in them.
  local classes
  classes=$(grep -c '^Found following devices in class ' "$answered")
  [ "$classes" -ge 3 ] || { echo "only $classes classes were listed" >&2; return 1; }
  expect_lines "$answered" 'Found following devices in class MME:' 'Only with inputs:' '1\..+' 'Only with outputs:' \
    '1\..+' 'Has inputs and maybe outputs:' '1\..+  \(Nominal Rate:[0-9]+\)' 'Has outputs and maybe inputs:' \
    '1\..+  \(Nominal Rate:[0-9]+\)' 'Anything:' '1\..+  \(Has (Inputs|Outputs), Nominal Rate:[0-9]+\)' || return 1
  # Every MME output opened, then the pair of the last output and input; its properties follow.
  local selected failed
  selected=$(grep -c '^Selecting .* succeeded\.$' "$answered")
  failed=$(grep -c '^Selecting .* failed\.$' "$answered")
  [ "$selected" -ge 1 ] && [ "$failed" -eq 0 ] || { echo "selected $selected devices, $failed failed" >&2; return 1; }
  expect_lines "$answered" 'Created multi device successful\.' 'DeviceClass:mult' 'DeviceName:.+' \
    'Num Inputs/Outputs:[1-9][0-9]*/[1-9][0-9]*' 'Sample Rate:[1-9][0-9]*' 'I/O Blocksize:[1-9][0-9]*' \
    'Input Channels:' '  .+' 'Output Channels:' '  .+' 'Nominal Rate:[0-9]+' 'Primer test done' || return 1
  grep -q '^dropouts: ' "$output" || return 1
  # The primer plays its tone from the device's input first, then the tone itself for about 4 s.
  if $wine; then
    judge_file "$output.monitor.wav" --min-seconds "$kPrimerMinSeconds" || return 1
  fi
}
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
  for word in list tone console selftest; do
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
  if grep -q -E '^  [0-9]+\. $' "$scratch/mme.txt"; then fail "a device without a name"; fi
  # The devices are numbered from 1 across the classes, as the console selects them.
  numbers=$(sed -n -E 's/^  ([0-9]+)\. .*/\1/p' "$scratch/list.out" | tr '\n' ' ')
  [ "$numbers" = "$(seq -s ' ' 1 "$(wc -w <<<"$numbers")") " ] || fail "the devices are numbered $numbers"
  ;;
console)
  run_host "$scratch/list.out" list >/dev/null || fail "list failed"
  mme_devices "$scratch/list.out" >"$scratch/devices.txt"
  check_console "$scratch/console.out" || fail "console"
  echo "PASS: console"
  ;;
selftest)
  attempt selftest check_selftest
  # Only the cases named, by name or path, in the suite's order; an unknown name runs nothing.
  run_host "$scratch/some.out" selftest PopulateDeviceProperties AudioDeviceTests.GetDeviceList ||
    fail "selftest with two names failed"
  check_cases_ran "$scratch/some.out" GetDeviceList PopulateDeviceProperties || fail "selftest with two names"
  if grep -q '^Running AudioDeviceTests.\(SelectDevices\|TestPrimer\)$' "$scratch/some.out"; then
    fail "a case that was not named ran"
  fi
  if run_host "$scratch/unknown.out" selftest GetDeviceList NoSuchTest; then fail "an unknown test name succeeded"; fi
  grep -q "no test is named 'NoSuchTest'" "$scratch/unknown.out" || fail "the unknown name was not told"
  for name in "${kSuiteCases[@]}"; do
    grep -q -x "  $name" "$scratch/unknown.out" || fail "the known test $name was not listed"
  done
  if grep -q '^Running ' "$scratch/unknown.out"; then fail "a case ran despite the unknown name"; fi
  echo "PASS: selftest names"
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
