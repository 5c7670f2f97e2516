# The graphics screen on a real terminal (tmux) with --display=terminal: the
# alternate screen with the cursor hidden shows the picture in half blocks,
# the plot frame's lines where the framebuffer (the --png file) has them;
# after the key the normal screen is back, the cursor visible and the
# terminal in its line mode (icanon echo). Exit 77 (skipped) without tmux or
# ImageMagick.
source "$(dirname "$0")/lib.bash"
for tool in tmux convert; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
cd "$WORK" || exit 1
fixture="$SOURCE_DIR/samples/small.vel"

# Without a terminal on standard output: one line on standard error, the PNG
# is written all the same and the run completes; a PNG that cannot be written
# is one line too.
printf '%s\n' "$fixture" | env -u DISPLAY -u WAYLAND_DISPLAY "$VELHIST" --display=terminal --png=out.png >out 2>err
expect_code $? 0 "--display=terminal on a pipe"
expect_file err $'velhist: cannot show the graphics screen on the terminal: standard output is not a terminal\n' \
  "the message for a pipe"
[[ $(convert out.png -format '%wx%h' info:) == 640x480 ]] || fail "no PNG from a run on a pipe"
printf '%s\n' "$fixture" | "$VELHIST" --display=none --png=missing/out.png >out 2>err
expect_code $? 0 "an unwritable PNG"
expect_file err $'velhist: cannot write missing/out.png: No such file or directory\n' "the message for an unwritable PNG"
rm -f out err out.png

socket="$WORK/tmux.socket"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
# NO_COLOR: one character a cell tells which of its two pixels are lit.
cat >run.sh <<SCRIPT
cd '$WORK'
NO_COLOR=1 '$VELHIST' --display=terminal --png=out.png
echo "exit=\$?"
stty -a
sleep 600
SCRIPT
env -u TMUX -u DISPLAY -u WAYLAND_DISPLAY tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash run.sh"

tm() { tmux -S "$socket" "$@"; }
screen() { tm capture-pane -p -t 0; }
flag() { tm display-message -p -t 0 "#{$1}"; }

wait_for "no prompt" eval '[[ $(screen) == *"Please input a file name:"* ]]'
tm send-keys -t 0 -l "$fixture"
tm send-keys -t 0 Enter
wait_for "no picture at the key wait" eval '[[ $(flag alternate_on) == 1 && $(screen) == *█* ]]'
wait_for "no PNG at the key wait" test -s out.png
sleep 0.3
# One byte a cell for awk: '#' full block, '^' upper half, '_' lower half.
screen | sed 's/█/#/g; s/▀/^/g; s/▄/_/g' >picture.txt
[[ $(flag cursor_flag) == 0 ]] || fail "the cursor is visible on the picture"

# The picture: 80x25 cells hold a 4:3 picture of 67x25 cells (67x50 square
# pixels), centred: columns 7 to 73.
columns=67 rows=25 left=6
convert out.png -threshold 0 -compress none pbm:screen.pbm
# In the framebuffer: rows and columns lit over more than half their length
# are the lines of the plot frame (the histogram's tallest bars may join them).
# Each must stand in the picture as block characters in the cells it maps to.
awk -v C=$columns -v R=$rows -v L=$left -v picture=picture.txt '
  function blocks(s) { return s == "#" || s == "^" || s == "_" }
  function has(s, half) { return s == "#" || (half == 0 ? s == "^" : s == "_") }
  # the cell pixel i of n that covers screen pixel p of size
  function cell(p, n, size,   i) {
    for (i = 0; i < n; i++) if (p >= int(i * size / n) && p < int((i + 1) * size / n)) return i
    return int(p * n / size)
  }
  NR == FNR { lines[FNR] = $0; next }
  FNR == 1 { next }
  FNR == 2 { W = $1; H = $2; next }
  { for (i = 1; i <= NF; i++) { lit = ($i == 0); px[n % W, int(n / W)] = lit; n++ } }
  END {
    # the picture as characters: cell (x, y) is ch[x, y]
    for (y = 0; y < R; y++) {
      line = lines[y + 1]; x = 0
      while (length(line) > 0) { ch[x, y] = substr(line, 1, 1); line = substr(line, 2); x++ }
    }
    for (y = 0; y < R; y++) for (x = 0; x < L; x++) if (blocks(ch[x, y])) { print "lit cell left of the picture at row " y + 1; bad++ }
    checked = 0
    for (y = 0; y < H; y++) {
      count = 0; first = -1
      for (x = 0; x < W; x++) if (px[x, y]) { count++; if (first < 0) first = x; last = x }
      if (count * 2 <= W) continue
      p = cell(y, 2 * R, H); row = int(p / 2)
      for (x = first; x <= last; x++) {
        if (!px[x, y]) continue
        c = L + cell(x, C, W)
        if (!has(ch[c, row], p % 2)) { print "pixel row " y ": cell " c + 1 "," row + 1 " is \"" ch[c, row] "\""; bad++; break }
      }
      checked++
    }
    for (x = 0; x < W; x++) {
      count = 0; first = -1
      for (y = 0; y < H; y++) if (px[x, y]) { count++; if (first < 0) first = y; last = y }
      if (count * 2 <= H) continue
      c = L + cell(x, C, W)
      for (y = first; y <= last; y++) {
        if (!px[x, y]) continue
        p = cell(y, 2 * R, H)
        if (!has(ch[c, int(p / 2)], p % 2)) { print "pixel column " x ": cell " c + 1 "," int(p / 2) + 1 " is \"" ch[c, int(p / 2)] "\""; bad++; break }
      }
      checked++
    }
    if (checked < 4) { print "only " checked " frame lines in the framebuffer"; bad++ }
    print checked " frame lines checked" > "/dev/stderr"
    exit bad > 0
  }' picture.txt screen.pbm >mismatch.txt || { cat picture.txt >&2; cat mismatch.txt >&2; fail "the frame lines are not where the framebuffer has them"; }

tm send-keys -t 0 x
wait_for "the run did not end after the key" eval '[[ $(screen) == *"exit="* ]]'
[[ $(screen) == *"exit=0"* ]] || { screen >&2; fail "exit code"; }
[[ $(flag alternate_on) == 0 ]] || fail "still on the alternate screen"
[[ $(flag cursor_flag) == 1 ]] || fail "the cursor is still hidden"
[[ $(screen) != *[█▀▄]* ]] || { screen >&2; fail "the picture is left on the normal screen"; }
wait_for "no stty output" eval '[[ $(screen) == *"icanon"* ]]'
modes=" $(screen | tr '\n' ' ') "
[[ $modes == *" icanon "* && $modes == *" echo "* ]] || { screen >&2; fail "the terminal is not back in line mode"; }

# A stop by a signal while the picture is shown gives the terminal back too.
tm kill-server
cat >run.sh <<SCRIPT
cd '$WORK'
bash -c 'echo \$\$ >pid; exec "\$0" --display=terminal' '$VELHIST'
echo "exit=\$?"
stty -a
sleep 600
SCRIPT
env -u TMUX -u DISPLAY -u WAYLAND_DISPLAY tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash run.sh"
wait_for "no prompt" eval '[[ $(screen) == *"Please input a file name:"* ]]'
tm send-keys -t 0 -l "$fixture"
tm send-keys -t 0 Enter
wait_for "no picture at the key wait" eval '[[ $(flag alternate_on) == 1 ]]'
kill -TERM "$(cat pid)"
wait_for "the run did not end on SIGTERM" eval '[[ $(screen) == *"exit="* ]]'
[[ $(screen) == *"exit=143"* ]] || { screen >&2; fail "exit code after SIGTERM"; }
[[ $(flag alternate_on) == 0 ]] || fail "still on the alternate screen after SIGTERM"
[[ $(flag cursor_flag) == 1 ]] || fail "the cursor is still hidden after SIGTERM"
wait_for "no stty output" eval '[[ $(screen) == *"icanon"* ]]'
modes=" $(screen | tr '\n' ' ') "
[[ $modes == *" icanon "* && $modes == *" echo "* ]] || { screen >&2; fail "the terminal is not back in line mode after SIGTERM"; }
exit 0
