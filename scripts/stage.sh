# Sourced by the test scripts: runs each step quietly. A stage's output goes
# to a log file of its own under $KW_LOG_DIR (default build/logs), the console
# gets one line per stage, and a failing stage's log is shown in full.
#
#   stage <log name> <description> <command...>
#
# The command runs as one simple command (a program, or a function that
# checks its own steps: set -e does not reach into a function called here).
KW_LOG_DIR=${KW_LOG_DIR:-$PWD/build/logs}
mkdir -p "$KW_LOG_DIR"
export KW_LOG_DIR

stage() {
  local log=$KW_LOG_DIR/$1.log what=$2 start=$SECONDS rc=0
  shift 2
  "$@" >"$log" 2>&1 </dev/null || rc=$?
  if [ "$rc" = 0 ]; then
    printf '%-64s ok  %4ds\n' "$what" $((SECONDS - start))
    return 0
  fi
  printf '%-64s FAILED (exit %d); its log %s follows\n' "$what" "$rc" "$log"
  cat "$log"
  printf '%s: FAILED (log %s)\n' "$what" "$log"
  return "$rc"
}

# Installs those of the named Debian packages that are missing, from the
# machine's own architecture (root only); apt's output goes to the logs.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} = 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  stage apt-update "apt-get update" apt-get update
  stage apt-install "apt-get install ${missing[*]}" \
    apt-get install -y --no-install-recommends "${missing[@]}"
}
