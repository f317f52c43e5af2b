# shellcheck shell=bash
# Sourced by the scripts: runs a step with its whole output in a log file.
#   logged LOG COMMAND...   runs COMMAND with stdout and stderr in LOG (its folder is made);
#                           on failure prints LOG's last lines and its path to stderr and
#                           returns COMMAND's exit status
logged() {
  local log=$1 rc=0
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    {
      echo "--- last lines of $log:"
      tail -n 25 "$log"
      echo "--- failed (exit $rc): $*"
      echo "--- the whole output: $log"
    } >&2
  fi
  return "$rc"
}
