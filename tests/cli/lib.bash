# Shared by the whole-program tests: a scratch folder, fixtures, checks.
set -u
: "${VELHIST:?the velhist binary}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velhist-cli.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Records (3, 4) and (0, 0): SampleCount 2, EnergySum 12.5, Vrms 2.5.
two_records() {
  printf '\x00\x00\x03\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$1"
}

# expect_file FILE TEXT WHAT: FILE holds exactly TEXT.
expect_file() {
  if ! diff -u <(printf '%s' "$2") "$1" >"$WORK/diff"; then
    cat "$WORK/diff" >&2
    fail "$3"
  fi
}

expect_code() {
  [[ $1 == "$2" ]] || fail "$3: exit code $1, expected $2"
}

# start_xvfb WIDTHxHEIGHT: an X server of this test's own (Xvfb picks a free
# display number) with DISPLAY exported to it. stop_xvfb ends every server
# started so; a test that sets its own EXIT trap calls it there. -noreset:
# by default the server starts afresh when its last client leaves, and
# refuses the next one meanwhile (seen under load, between two xterms).
XVFB_PIDS=()
start_xvfb() {
  local n=${#XVFB_PIDS[@]}
  local file="$WORK/xvfb.$n.display" log="$WORK/xvfb.$n.log"
  exec 3>"$file"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset >"$log" 2>&1 &
  XVFB_PIDS+=($!)
  exec 3>&-
  for _ in $(seq 300); do
    [[ -s $file ]] && break
    sleep 0.1
  done
  [[ -s $file ]] || fail "Xvfb did not start: $(cat "$log")"
  export DISPLAY=":$(head -1 "$file")"
}
stop_xvfb() {
  ((${#XVFB_PIDS[@]})) || return 0
  kill "${XVFB_PIDS[@]}" 2>/dev/null
  wait "${XVFB_PIDS[@]}" 2>/dev/null
}

# wait_for WHAT COMMAND...: until COMMAND succeeds, at most WAIT_TENTHS tenths
# of a second (default 200); then fails with WHAT, after showing the terminal
# where the test has a screen function that captures it.
wait_for() {
  local what=$1
  shift
  for _ in $(seq "${WAIT_TENTHS:-200}"); do
    "$@" && return 0
    sleep 0.1
  done
  if declare -F screen >/dev/null; then screen >&2; fi
  fail "$what"
}

# wait_for_fifo_reader PID: the cat started as `timeout N cat FIFO &` (PID the
# timeout's) is in its open of the FIFO, where it already counts as a reader.
# velhist opens an output FIFO without waiting, and without a reader that
# open fails. Seen: the kernel's wait for a writer; where that is hidden, the
# openat call.
wait_for_fifo_reader() {
  local reader=$1
  in_fifo_open() {
    local cat_pid wchan
    cat_pid=$(pgrep -P "$reader" -x cat) || return 1
    wchan=$(cat "/proc/$cat_pid/wchan" 2>/dev/null)
    [[ $wchan == wait_for_partner ]] ||
      { [[ -z $wchan || $wchan == 0 ]] && [[ $(cut -d' ' -f1 "/proc/$cat_pid/syscall" 2>/dev/null) == 257 ]]; }
  }
  wait_for "the FIFO's reader did not start" in_fifo_open
}
