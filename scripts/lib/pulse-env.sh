# Shared by the scripts that play sound under Wine: a private PulseAudio server whose only sink
# is a null sink, so that what a program plays can be heard on the sink's monitor, and recorded
# from it as the default input.

# zel_pulse_start: starts the server and exports PULSE_SERVER (and ZEL_PULSE_SINK, the sink's
# name). The server keeps its runtime files and home in a folder of its own, and the socket's
# path stays short because sockets have a small limit on it.
zel_pulse_start() {
  ZEL_PULSE_DIR=$(mktemp -d /tmp/zelpa.XXXXXX)
  export ZEL_PULSE_DIR
  export ZEL_PULSE_SINK=zelsink
  mkdir -p "$ZEL_PULSE_DIR/run" "$ZEL_PULSE_DIR/home"
  local socket="$ZEL_PULSE_DIR/s"
  # Without norewinds the null sink starts up to 2 s late and loses the audio of that time. The
  # sink runs at 44100 Hz, the rate at which the MME devices open by default, so that Wine plays
  # without converting: its converter now and then slips a few samples. The log is kept at debug
  # level: it is where the server says that a stream ran short.
  XDG_RUNTIME_DIR="$ZEL_PULSE_DIR/run" HOME="$ZEL_PULSE_DIR/home" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm --log-level=debug \
      --log-target=file:"$ZEL_PULSE_DIR/log" \
      -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
      -L "module-null-sink sink_name=$ZEL_PULSE_SINK format=float32le rate=44100 channels=2 norewinds=1" \
      9>&- </dev/null >/dev/null 2>&1 &
  ZEL_PULSE_PID=$!
  export ZEL_PULSE_PID
  export PULSE_SERVER="unix:$socket"
  # Wine keeps only about three of its 10 ms periods in the server's buffer, so a late Wine audio
  # thread underflows it and the sink plays a few milliseconds of silence; the clients of this
  # server (Wine and the recorder) ask for 50 ms instead (much more makes its capture slip, and
  # saves nothing when the whole Wine process stalls: zel_pulse_underruns_since tells of that).
  export PULSE_LATENCY_MSEC=50
  local deadline=$((SECONDS + 20))
  until pactl info >/dev/null 2>&1; do
    if ! kill -0 "$ZEL_PULSE_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "pulse-env: the PulseAudio server did not start; its log:" >&2
      cat "$ZEL_PULSE_DIR/log" >&2 2>/dev/null
      zel_pulse_stop
      return 1
    fi
    sleep 0.1
  done
  pactl set-default-sink "$ZEL_PULSE_SINK" &&
    pactl set-default-source "$ZEL_PULSE_SINK.monitor"
}

# zel_pulse_log_lines: the number of lines in the server's log so far, a mark for
# zel_pulse_underruns_since.
zel_pulse_log_lines() {
  if [ -f "$ZEL_PULSE_DIR/log" ]; then wc -l <"$ZEL_PULSE_DIR/log"; else echo 0; fi
}

# zel_pulse_underruns_since MARK: how many times, after the log line MARK, a played stream ran
# short while it was still being played. Every stream runs short once when its player stops
# feeding it at the end; each further time is a gap that the sink filled with silence: the player
# (Wine) was late, and the sound of that time is lost.
zel_pulse_underruns_since() {
  tail -n +"$(($1 + 1))" "$ZEL_PULSE_DIR/log" 2>/dev/null |
    sed -n "s/.*Implicit underrun of '\(.*\)'.*/\1/p" | sort | uniq -c |
    awk '{ gaps += $1 - 1 } END { print gaps + 0 }'
}

# zel_pulse_record FILE: records the sink's monitor, as it is, to a WAVE file until interrupted
# (SIGINT, which lets it finish the file); prints the recorder's pid.
zel_pulse_record() {
  parecord --device="$ZEL_PULSE_SINK.monitor" --file-format=wav --format=float32le --channels=2 \
    --rate=44100 "$1" </dev/null >/dev/null 2>&1 &
  echo $!
}

# zel_pulse_stop: ends the server that zel_pulse_start started and removes its folder.
zel_pulse_stop() {
  if [ -n "${ZEL_PULSE_PID:-}" ]; then
    kill "$ZEL_PULSE_PID" 2>/dev/null || true
    wait "$ZEL_PULSE_PID" 2>/dev/null || true
  fi
  [ -n "${ZEL_PULSE_DIR:-}" ] && rm -rf "$ZEL_PULSE_DIR"
  unset ZEL_PULSE_PID ZEL_PULSE_DIR PULSE_SERVER PULSE_LATENCY_MSEC
}
