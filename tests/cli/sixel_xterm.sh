# The graphics screen on a terminal that draws sixel graphics (xterm as a
# VT340 on Xvfb): where the terminal has room for the mode's pixels they are
# drawn exactly, equal to the --png file; where it has not, the picture comes
# in half blocks that fit, not cut off at the terminal's edge. Exit 77
# (skipped) when the X tools or xterm are missing.
source "$(dirname "$0")/lib.bash"
for tool in Xvfb xterm xdotool import compare convert; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
cd "$WORK" || exit 1
cp "$SOURCE_DIR/samples/small.vel" small.vel

start_xvfb 1280x1024


# shot_shows CHECK: the screen taken as shot.png, the xterm's geometry read,
# and CHECK holds of them.
shot_shows() {
  import -window root shot.png && eval "$(xdotool getwindowgeometry --shell "$id")" && "$1"
}

# run_in_xterm COLUMNSxROWS CHECK: velhist on the terminal display in an xterm
# at the top left of the screen; the name is typed, and at the key wait (the
# PNG is written then) the screen is taken as shot.png until CHECK holds of
# it, which the terminal's drawing may take a while to allow. A key ends the
# run.
run_in_xterm() {
  rm -f out.png status shot.png
  printf '#!/bin/sh\ncd "%s" && "%s" --display=terminal --png=out.png; echo $? >status; %s\n' \
    "$WORK" "$VELHIST" "$KEEP_PANE" >run.sh
  xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry "$1+0+0" -e sh run.sh &
  term=$!
  wait_for "$1: no xterm" eval 'id=$(xdotool search --onlyvisible --pid $term 2>/dev/null | tail -1); [[ -n $id ]]'
  # Typing may come before velhist reads: the terminal keeps it till then.
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool type --delay 20 "small.vel" 2>/dev/null
  xdotool key Return 2>/dev/null
  wait_for "$1: no PNG at the key wait" test -s out.png
  WAIT_TENTHS=600 wait_for "$1: $3" shot_shows "$2"
  xdotool key space 2>/dev/null
  wait_for "$1: the run did not end after the key" test -s status
  [[ $(cat status) == 0 ]] || fail "$1: exit code $(cat status)"
  kill $term 2>/dev/null
  wait $term 2>/dev/null
}

# exact_at: the PNG stands pixel for pixel in the xterm, in the colours sixel has, (somewhere within its
# inner border at the top left).
exact_at() {
  local x y
  for x in 0 1 2 3 4; do
    for y in 0 1 2 3 4; do
      convert shot.png -crop "640x480+$((X + x))+$((Y + y))" +repage area.png
      # Sixel colours are whole per cents, so a channel may be off by one
      # level (170 is shown as 67 %, 171); the fuzz allows that and no more.
      [[ $(compare -metric AE -fuzz 0.5% area.png out.png null: 2>&1) == 0 ]] && return 0
    done
  done
  return 1
}

# The right frame line is there: some column in the right half of the xterm
# is yellow, the frame's colour (near enough: a terminal of 256 colours shows
# its nearest), over at least a third of its height.
right_frame_shown() {
  convert shot.png -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -fuzz 10% -fill black +opaque '#FFFF55' \
    -fill white -opaque '#FFFF55' -colorspace gray -scale "${WIDTH}x1!" -depth 8 txt:- |
    awk -v half=$((WIDTH / 2)) 'NR > 1 {
      split($1, at, ","); level = $NF; gsub(/[^0-9.]/, "", level)
      if (at[1] + 0 > half && level + 0 >= 85) found = 1
    } END { exit !found }'
}

run_in_xterm 120x55 exact_at "the sixel picture is not the PNG's pixels"
echo "120x55 xterm (${WIDTH}x${HEIGHT} pixels): the 640x480 screen drawn pixel for pixel in sixel"

run_in_xterm 100x40 right_frame_shown "the picture is cut off at the right"
((WIDTH < 640)) || fail "100x40 xterm: ${WIDTH} pixels wide, meant to be narrower than the screen"
echo "100x40 xterm (${WIDTH}x${HEIGHT} pixels): the whole picture in half blocks"
exit 0
