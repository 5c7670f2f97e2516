# The console's terminal face in a real terminal (tmux): the prompt at the
# terminal's own position with line editing, the text screen drawn from the
# top after text mode 3, a key with several bytes swallowed whole, and the
# terminal's mode as found when the program ends.
source "$(dirname "$0")/lib.bash"
: "${BUILD_DIR:?the build folder}"
DEMO="$BUILD_DIR/tests/console_demo"
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed; terminal face not checked"
  exit 0
fi
[[ -x $DEMO ]] || { echo "FAIL: $DEMO not built" >&2; exit 1; }

T() { tm "$@"; }
fail() {
  echo "FAIL: $*" >&2
  T capture-pane -p -t 0 >&2
  exit 1
}
# wait_for TEXT: up to 20 s for TEXT to show in the pane.
wait_for() {
  for _ in $(seq 200); do
    T capture-pane -p -t 0 | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "\"$1\" never showed"
}

new_server 100 30 "bash --norc --noprofile"
T send-keys -t 0 "PS1='$ '; stty -g >$WORK/tty-before; clear; echo SHELL-READY" Enter
wait_for "SHELL-READY"
T send-keys -t 0 "$DEMO" Enter
wait_for "Please input a file name:"
T send-keys -t 0 " a-nameX" BSpace " " Left
T send-keys -t 0 Enter
wait_for "press a key"

screen=$(T capture-pane -p -t 0 | sed -n '1,10p')
expected='Analyzing
%100.00
Vrms= 2.50000000000000E+0000
Fitting
%100.00




name=[ a-name ] press a key'
[[ $screen == "$expected" ]] || fail "screen after both passes"

T send-keys -t 0 Up
wait_for "key taken"
# The shell's prompt again: the demo has ended and given the terminal back.
for _ in $(seq 200); do
  T capture-pane -p -t 0 | grep -v '^ *$' | tail -1 | grep -qx '\$ *' && break
  sleep 0.1
done
T send-keys -t 0 "stty -g | cmp -s - $WORK/tty-before && echo MODE-SAME; rm $WORK/tty-before" Enter
wait_for "MODE-SAME"
# Nothing of the arrow key reached the shell.
T capture-pane -p -t 0 | sed -n '12p' | grep -qx '\$ stty -g | cmp .*' || fail "key bytes leaked into the shell"
echo "terminal face: OK"
