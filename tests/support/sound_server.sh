#!/usr/bin/env bash
# A PulseAudio server of its own for the capture tests and scenarios: one
# source, "tone" (the default), a pipe fed a sine in real time, and a null sink.
#
#   sound_server.sh start DIR [HZ]   DIR: a new folder (made here, mode 0700) that
#                                    holds the server's socket, its log and the pids;
#                                    prints the PULSE_SERVER value once the server
#                                    answers (unix:DIR/pulse/native, also usable from
#                                    another network namespace)
#   sound_server.sh stop DIR         ends the feeder and the server by their pids
#                                    and removes DIR
#
# The feeder ends by itself after ZELKOR_TONE_SECONDS (default 900) and when the
# server stops reading.
set -euo pipefail

usage() { echo "usage: $0 start DIR [HZ] | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1
dir=$2

# Running, and not a zombie left for its new parent to reap.
alive() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2> /dev/null; }

stop_pid() { # FILE
  local pid
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  kill "$pid" 2> /dev/null || return 0
  local i
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2> /dev/null || true
}

case $command in
start)
  hz=${3:-440}
  mkdir -m 700 "$dir"
  export XDG_RUNTIME_DIR=$dir HOME=$dir
  export PULSE_SERVER=unix:$dir/pulse/native
  # The pipe source makes its FIFO itself (and refuses one that exists).
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix" --load="module-null-sink" \
    --load="module-pipe-source source_name=tone file=$dir/tone.fifo format=s16le rate=8000 channels=1" \
    > "$dir/pulse.log" 2>&1 < /dev/null &
  echo $! > "$dir/pulse.pid"
  for ((i = 0; i < 100; i++)); do
    [ -p "$dir/tone.fifo" ] && pactl info > /dev/null 2>&1 && break
    kill -0 "$(cat "$dir/pulse.pid")" 2> /dev/null || break
    sleep 0.1
  done
  if ! pactl set-default-source tone > /dev/null 2>&1; then
    echo "$0: the sound server did not start; its log:" >&2
    cat "$dir/pulse.log" >&2
    stop_pid "$dir/pulse.pid"
    rm -rf "$dir"
    exit 1
  fi
  # 800 samples every 0.1 s on an absolute schedule, as a microphone delivers
  # them: the source reads the pipe only while someone records, so a block
  # that finds the pipe full is dropped (and the pipe is kept small), or a new
  # recording would begin with seconds of stale tone.
  python3 - "$dir/tone.fifo" "$hz" "${ZELKOR_TONE_SECONDS:-900}" > "$dir/feeder.log" 2>&1 <<'PY' &
import fcntl, math, os, struct, sys, time
path, hz, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rate, block = 8000, 800
fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
F_SETPIPE_SZ = 1031
fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
start = time.monotonic()
for tick in range(int(seconds * rate / block)):
    n = tick * block
    samples = [int(12000 * math.sin(2 * math.pi * hz * (n + i) / rate)) for i in range(block)]
    data = struct.pack("<%dh" % block, *samples)
    try:
        os.write(fd, data)
    except BlockingIOError:
        pass
    except BrokenPipeError:
        break
    delay = start + (tick + 1) * block / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
PY
  echo $! > "$dir/feeder.pid"
  echo "$PULSE_SERVER"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  stop_pid "$dir/feeder.pid"
  stop_pid "$dir/pulse.pid"
  rm -rf "$dir"
  ;;
*) usage ;;
esac
