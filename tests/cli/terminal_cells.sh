# The picture in character cells, read as a person reads it, on a real
# terminal (tmux) at 80x25, 120x40 and 200x60, in 24-bit colour, in 256
# colours and without colour (NO_COLOR), against the PNG of the same run:
# - the curve stands where the PNG has it (within one cell row) in at least
#   90 % of its cell columns, by its colour or, without colour, by its symbol;
# - the frame's lines are whole (without colour, where the dots can be told);
# - the title, the x caption and the y tick labels are there as text, every
#   other label at least, and nothing else stands where a label is expected;
# - a resize at the key wait redraws the picture for the new size;
# - one capture at 120x40 of samples/small.vel is the golden text
#   tests/golden/terminal-120x40.txt (VELHIST_UPDATE_GOLDEN=1 writes it).
# Also: TERM=dumb gets neither the alternate screen nor colours, but the
# picture as plain lines; a C locale gets no UTF-8, the curve still shown.
# Exit 77 (skipped) without tmux, ImageMagick or python3.
source "$(dirname "$0")/lib.bash"
for tool in tmux convert python3; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
cd "$WORK" || exit 1
export LC_ALL=C.UTF-8  # for the tools that read the captures; velhist gets its own
cells="$SOURCE_DIR/tests/cli/cellpicture.py"
golden="$SOURCE_DIR/tests/golden/terminal-120x40.txt"
screen() { tm capture-pane -p -t 0; }
flag() { tm display-message -p -t 0 "#{$1}"; }

# A Maxwell sample of 30000 records; its y axis runs 0 .. 170 in tens.
"$BUILD_DIR/velgen" --sample=maxwell --records=30000 --seed=1 -o maxwell.vel >/dev/null 2>&1 ||
  fail "velgen could not write the fixture"
maxwell_labels=$(seq 0 10 170 | sed 's/$/.00/')

# start COLUMNS ROWS FILE ENVIRONMENT...: velhist --display=terminal in a new
# tmux of that size (a server of its own for each run), the file typed at the
# prompt; returns at the key wait.
start() {
  local columns=$1 rows=$2 file=$3
  shift 3
  rm -f out.png
  cat >run.sh <<SCRIPT
cd '$WORK'
env -u COLORTERM -u NO_COLOR -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 $* '$VELHIST' --display=terminal --png=out.png
echo "exit=\$?"
$KEEP_PANE
SCRIPT
  new_server "$columns" "$rows" "bash run.sh"
  wait_for "no prompt" eval '[[ $(screen) == *"Please input a file name:"* ]]'
  tm send-keys -t 0 -l "$file"
  tm send-keys -t 0 Enter
  wait_for "no PNG at the key wait" test -s out.png
}

# finish: a key ends the run with exit code 0 and the terminal back.
finish() {
  tm send-keys -t 0 x
  wait_for "the run did not end after the key" eval '[[ $(screen) == *"exit="* ]]'
  [[ $(screen) == *"exit=0"* ]] || { screen >&2; fail "exit code"; }
  [[ $(flag alternate_on) == 0 ]] || fail "still on the alternate screen"
}

# picture_ok COLUMNS ROWS DEPTH: the capture as it stands passes every check;
# on a miss the reason is left in why.txt (the picture may still be coming).
picture_ok() {
  local columns=$1 rows=$2 depth=$3
  tm capture-pane -p -e -t 0 >capture.e
  tm capture-pane -p -t 0 >capture.txt
  [[ $(flag alternate_on) == 1 ]] || { echo "not on the alternate screen" >why.txt; return 1; }
  python3 "$cells" curve capture.e out.png "$columns" "$rows" "$depth" --least=90 >why.txt || return 1
  cp why.txt share.txt
  if [[ $depth == mono ]]; then python3 "$cells" frame capture.txt out.png "$columns" "$rows" >why.txt 2>/dev/null || return 1; fi
  grep -q 'Graph' capture.txt || { echo "no title" >why.txt; return 1; }
  grep -q 'Velocity' capture.txt || { echo "no x caption" >why.txt; return 1; }
  python3 "$cells" labels capture.txt $maxwell_labels >why.txt || return 1
}

environment() {
  case $1 in
    truecolor) echo COLORTERM=truecolor ;;
    256) echo TERM=screen-256color ;;
    mono) echo NO_COLOR=1 ;;
  esac
}

for size in 80x25 120x40 200x60; do
  columns=${size%x*} rows=${size#*x}
  for depth in truecolor 256 mono; do
    start "$columns" "$rows" maxwell.vel "$(environment $depth)"
    for _ in $(seq "${WAIT_TENTHS:-200}"); do
      picture_ok "$columns" "$rows" $depth && break
      sleep 0.1
    done
    picture_ok "$columns" "$rows" $depth || { cat capture.txt >&2; cat why.txt >&2; fail "$size $depth"; }
    echo "$size $depth: $(cat share.txt)"
    if [[ $size == 80x25 && $depth == truecolor ]]; then
      # A resize at the key wait draws the picture anew for the new size.
      tm resize-window -t 0 -x 120 -y 40
      wait_for "no picture for the new size" picture_ok 120 40 truecolor
      echo "resized to 120x40 truecolor: $(cat share.txt)"
    fi
    finish
  done
done

# The golden capture: samples/small.vel at 120x40.
start 120 40 "$SOURCE_DIR/samples/small.vel" COLORTERM=truecolor
if [[ ${VELHIST_UPDATE_GOLDEN:-} == 1 ]]; then
  # The caption is on the last row drawn: with it the capture is complete.
  wait_for "no caption" eval '[[ $(screen) == *Velocity* ]]'
  screen >"$golden"
fi
wait_for "the 120x40 capture of samples/small.vel differs from $golden" eval 'screen | diff -q - "$golden" >/dev/null'
finish

# A dumb terminal: no alternate screen, no colour, no control sequence, but
# the picture as lines of text, the curve by its symbol.
start 80 25 maxwell.vel TERM=dumb COLORTERM=truecolor
wait_for "no picture on a dumb terminal" eval '[[ $(screen) == *Velocity* && $(screen) == *•* ]]'
[[ $(flag alternate_on) == 0 ]] || fail "a dumb terminal was given the alternate screen"
tm capture-pane -p -e -t 0 >capture.e
! grep -q $'\x1b\\[[0-9;]*[34]8;' capture.e || fail "a dumb terminal was given colours"
finish

# A C locale: ASCII only, and the curve in its colour.
start 80 25 maxwell.vel LANG=C COLORTERM=truecolor
ascii_ok() {
  tm capture-pane -p -e -t 0 >capture.e
  tm capture-pane -p -t 0 >capture.txt
  grep -q Velocity capture.txt && grep -q Graph capture.txt && grep -q '170\.00' capture.txt &&
    python3 "$cells" curve capture.e out.png 80 25 truecolor --least=90 >share.txt
}
wait_for "no ASCII picture in a C locale" ascii_ok
echo "80x25 truecolor, C locale: $(cat share.txt)"
! LC_ALL=C grep -q $'[\x80-\xff]' capture.txt || { cat capture.txt >&2; fail "UTF-8 in a C locale"; }
finish
exit 0
