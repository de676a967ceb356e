# Sourced by scripts/wine-rig/with-wine and scripts/wine-rig/with-wine-chroot (and the part of
# it in the run's mount namespace): what a run of a command in a Wine of its
# own does around the command, whichever Wine it is. The sourcing script
# sets me, its name for messages.
# shellcheck disable=SC2154 # me

# The run's work folder, $work, removed with the X server however the run
# ends; a command that fails (or is stopped) leaves the run's prefix,
# $work/prefix, as QUELLIS_KEEP_PREFIX when that is set. A stop_wine
# function of the sourcing script, if any, is called first.
start_run() {
  work=$(mktemp -d "/tmp/quellis-$me.XXXXXX")
  server_pid=""
  trap end_run EXIT
  # Ended by a signal, the clean-up sees it as a failure (a kept prefix).
  trap 'exit 143' TERM
  trap 'exit 130' INT
}

end_run() {
  local status=$?
  if declare -F stop_wine >/dev/null; then stop_wine; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ] && [ -n "${QUELLIS_KEEP_PREFIX:-}" ] && [ -d "$work/prefix" ]; then
    mv "$work/prefix" "$QUELLIS_KEEP_PREFIX" || true
  fi
  rm -rf "$work"
}

# The run's own X server, unless it keeps the caller's display
# (start_display 1 with DISPLAY set): Xvfb, or with QUELLIS_MONITORS=2 Xorg's
# dummy driver with two monitors side by side (two-monitors.conf). Exports
# DISPLAY.
start_display() {  # KEEP
  if [ "$1" -eq 1 ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
  local server
  if [ "${QUELLIS_MONITORS:-1}" = 2 ]; then
    server=(Xorg -config "$(dirname "${BASH_SOURCE[0]}")/two-monitors.conf" -logfile "$work/xorg.log"
            -noreset -novtswitch -sharevts)
  else
    server=(Xvfb -screen 0 1280x1024x24)
  fi
  exec 3>"$work/display"
  "${server[@]}" -displayfd 3 -nolisten tcp >"$work/server.log" 2>&1 &
  server_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "$me: the X server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

# Runs the command and exits with its status. A failed command says how it
# ended, in the test's own output: a Windows program's exit status, or the
# signal that killed it, and the program it ran (the command, or the
# Windows program that wine ran). 77 is a skip.
run_and_report() {
  local status=0 how program
  "$@" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    if [ "$status" -gt 128 ]; then how="killed by SIG$(kill -l "$((status - 128))")"; else how="exit status $status"; fi
    program=$(basename -- "$1")
    case $program in wine | wine64) [ $# -lt 2 ] || program+=" $(basename -- "$2")" ;; esac
    echo "$me: $program ended with $how" >&2
  fi
  exit "$status"
}
