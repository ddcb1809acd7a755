# Sourced by the scripts: runs one named step with its output in a log under build/logs/. On
# success it sets step_seconds and prints nothing, so that the caller can sum a step up in one
# line; on failure it names the step and shows the end of its log.

logs=build/logs
mkdir -p "$logs"
step_seconds=0

# step NAME LOG COMMAND [ARGS...]: runs the command, its output to $logs/LOG.log; returns its status.
step() {
  local name=$1 log=$logs/$2.log
  shift 2
  local start=$SECONDS status=0
  "$@" >"$log" 2>&1 </dev/null || status=$?
  step_seconds=$((SECONDS - start))
  if ((status != 0)); then
    printf '%s FAILED after %d s (status %d); the end of %s:\n' \
      "$name" "$step_seconds" "$status" "$log" >&2
    tail -n 60 "$log" | sed 's/^/    /' >&2
  fi
  return "$status"
}

# build_preset PRESET: configures and builds it, setting configure_seconds and build_seconds.
build_preset() {
  step "$1: configuring" "$1-configure" cmake --preset "$1" || return
  configure_seconds=$step_seconds
  step "$1: building" "$1-build" cmake --build --preset "$1" -j "$(nproc)" || return
  build_seconds=$step_seconds
}
