# Sourced by the benchmarks that convert a folder of $count pictures.

# timed_run NAME COMMAND...: runs the command, its output discarded, after the disk has taken
# what earlier runs wrote; prints its seconds and pictures per second.
timed_run() {
  local name=$1
  shift
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v name="$name" -v count="$count" -v start="$start" -v end="$end" \
    'BEGIN { printf "%-34s %7.2f s %8.1f pictures/s\n", name, end - start, count / (end - start) }'
}
