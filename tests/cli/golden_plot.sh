# The whole plot of the committed fixture samples/small.vel (4000 records):
# in VGAHI pixel for pixel against tests/golden/small_vgahi.png, with the
# frame, the first tick marks, the title and the theory curve checked where
# the layout puts them; in every other mode the picture's size and the frame.
#
# The layout in every mode, with the 8x8 font (TextHeight 8, TextWidth 8 a
# character), label width 5 and the window the whole screen:
#   top margin    2 * 8                      = 16
#   bottom margin 8 + 4 + 5 * 8 + 8          = 60
#   left margin   8 + 5 * 8 + 8              = 56
#   right margin  8
#   PlotLeft 56, PlotTop 16, PlotRight MaxX - 8, PlotBottom MaxY - 60.
# On 640x480: PlotRight 631, PlotBottom 419, PlotWidth 573, PlotHeight 401.
source "$(dirname "$0")/lib.bash"
for tool in convert compare identify; do
  command -v $tool >/dev/null || fail "$tool (ImageMagick) is not installed"
done
fixture="$SOURCE_DIR/samples/small.vel"
golden="$SOURCE_DIR/tests/golden/small_vgahi.png"
cd "$WORK" || exit 1

# plot KEYWORD PNG: one run on the fixture; the second line is the key.
plot() {
  printf '%s\n\n' "$fixture" | "$VELHIST" --display=none --png="$2" "$1" >"$WORK/console.txt" 2>&1
  local code=$?
  [[ $code == 0 ]] || { cat "$WORK/console.txt" >&2; fail "$1: exit code $code"; }
  [[ -s $2 ]] || fail "$1: no picture written"
}
size() { identify -format '%wx%h' "$1"; }
colour() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
# lit PNG X Y W H: the pixels of the rectangle that are not background.
lit() {
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -threshold 0 -format '%[fx:round(mean*w*h)]' info:
}
# coloured PNG COLOUR X Y W H: the pixels of the rectangle in that colour.
coloured() {
  convert "$1" -crop "${5}x${6}+${3}+${4}" +repage -fill black +opaque "$2" -threshold 0 \
    -format '%[fx:round(mean*w*h)]' info:
}
# box PNG COLOUR X Y W H: the bounding box WxH+X+Y of that colour in the
# rectangle, in screen coordinates.
box() {
  local b
  b=$(convert "$1" -crop "${5}x${6}+${3}+${4}" +repage -fill black +opaque "$2" -format '%@' info:)
  [[ $b =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "bounding box $b"
  echo "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}+$((BASH_REMATCH[3] + $3))+$((BASH_REMATCH[4] + $4))"
}
expect() { [[ $1 == "$2" ]] || fail "$3: $1, expected $2"; }

# frame_at PNG MODE LEFT TOP RIGHT BOTTOM: the four lines are lit over their
# whole length, and the rows and columns beside them, where nothing else is
# drawn, are background: the row above the top line (the title ends at row 7),
# the column right of the right line, the row between the x tick marks
# (bottom + 4 at most) and their labels (from bottom + 6), and the column
# between the y tick marks (left - 4 at most) and their labels (to left - 7).
frame_at() {
  local png=$1 mode=$2 l=$3 t=$4 r=$5 b=$6
  local w=$((r - l + 1)) h=$((b - t + 1))
  expect "$(lit "$png" $l $t $w 1)" $w "$mode: lit pixels of the top line, row $t"
  expect "$(lit "$png" $l $b $w 1)" $w "$mode: lit pixels of the bottom line, row $b"
  expect "$(lit "$png" $l $t 1 $h)" $h "$mode: lit pixels of the left line, column $l"
  expect "$(lit "$png" $r $t 1 $h)" $h "$mode: lit pixels of the right line, column $r"
  expect "$(lit "$png" $l $((t - 1)) $w 1)" 0 "$mode: lit pixels above the top line"
  expect "$(lit "$png" $((r + 1)) $t 1 $h)" 0 "$mode: lit pixels right of the right line"
  expect "$(lit "$png" $l $((b + 5)) $w 1)" 0 "$mode: lit pixels between x marks and labels"
  expect "$(lit "$png" $((l - 5)) $t 1 $h)" 0 "$mode: lit pixels between y marks and labels"
  # First and last x mark: columns left + 1 and right - 1, rows bottom to
  # bottom + 4; first and last y mark: rows bottom - 1 and top + 1, columns
  # left - 4 to left.
  local x y
  for x in $((l + 1)) $((r - 1)); do
    expect "$(lit "$png" $x $b 1 5)" 5 "$mode: x mark at column $x"
    expect "$(lit "$png" $x $((b + 5)) 1 1)" 0 "$mode: x mark at column $x longer than 4"
  done
  for y in $((b - 1)) $((t + 1)); do
    expect "$(lit "$png" $((l - 4)) $y 5 1)" 5 "$mode: y mark at row $y"
  done
}

# The margins from the 8x8 font (TextHeight of "h" and "H", TextWidth of
# "M", also in vertical text) and the default label width of both axes.
text_height=8 text_width=8 label_width=5
top_margin=$((2 * text_height))
bottom_margin=$((text_height + 4 + label_width * text_width + 8))
left_margin=$((text_height + label_width * text_width + 8))
right_margin=$text_width

# --- VGAHI, 640x480 in 16 colours -------------------------------------------
plot vgahi vgahi.png
for png in "$golden" vgahi.png; do
  expect "$(size "$png")" 640x480 "size of $png"
  frame_at "$png" VGAHI 56 16 631 419
  # The frame and the marks in colour 14, yellow.
  for xy in "56 16" "631 16" "631 419" "56 419" "300 16" "300 419" "56 200" "631 200" \
    "57 419" "57 423" "630 423" "52 418" "52 17"; do
    expect "$(colour "$png" $xy)" FFFF55 "colour at ($xy) of $png"
  done
  expect "$(colour "$png" 57 424)" 000000 "colour below the first x mark of $png"
  # Title "Graph", 5 x 8 = 40 pixels: x = (0 + 639 - 40) / 2 rounded down
  # = 299, y = 0; its pixels lie in columns 299 to 338, rows 0 to 7, and
  # there is no other green in the top 16 rows.
  b=$(box "$png" '#00AA00' 0 0 640 16)
  [[ $b =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no title in $png"
  bw=${BASH_REMATCH[1]} bh=${BASH_REMATCH[2]} bx=${BASH_REMATCH[3]} by=${BASH_REMATCH[4]}
  ((bx >= 299 && bx <= 306 && bx + bw - 1 >= 331 && bx + bw - 1 <= 338 && by == 0 && by + bh <= 8)) ||
    fail "the title's pixels of $png are at $b, not in the cells 299-338, rows 0-7"
  # X caption "Velocity", 64 pixels: x = 56 + (631 - 56 - 64) / 2 rounded
  # down = 311, y = 479 - 8 = 471: columns 311 to 374, rows 471 to 478.
  b=$(box "$png" '#00AA00' 0 430 640 50)
  [[ $b =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
  ((BASH_REMATCH[3] >= 311 && BASH_REMATCH[3] + BASH_REMATCH[1] <= 375 && BASH_REMATCH[4] >= 471 &&
    BASH_REMATCH[4] + BASH_REMATCH[2] <= 479)) || fail "the x caption of $png is at $b"
  # The theory curve, light red, stays inside the frame (columns 57 to 630,
  # rows 17 to 418) and is there.
  inside=$(coloured "$png" '#FF5555' 57 17 574 402)
  all=$(coloured "$png" '#FF5555' 0 0 640 480)
  ((inside > 100)) || fail "only $inside light-red pixels inside the plot of $png"
  expect "$all" "$inside" "light-red pixels in all of $png against inside its plot"
done

if ! diff=$(compare -metric AE vgahi.png "$golden" "$WORK/diff.png" 2>&1); then
  cp "$WORK/diff.png" "$BUILD_DIR/golden_diff.png" 2>/dev/null
  cp vgahi.png "$BUILD_DIR/golden_actual.png" 2>/dev/null
  fail "the VGAHI plot differs from $golden in $diff pixels; the difference is in" \
    "$BUILD_DIR/golden_diff.png, the picture in $BUILD_DIR/golden_actual.png"
fi
expect "$diff" 0 "pixels that differ from $golden"

# --- every other keyword: the mode's size and the frame where it belongs ----
# keyword, size, colour 14 of the frame as the mode shows it: yellow with 16
# or 256 colours, white with 4 (the brightest of the four) and with 2 (every
# non-zero colour). Any other word selects CGAHI. The ATT driver is read from
# the current folder; the build makes it.
cp "$BUILD_DIR/att400.vhd" . || fail "no ATT driver file in $BUILD_DIR"
yellow=FFFF55 white=FFFFFF
modes=(
  CGAC0 320x200 $white CGAC1 320x200 $white CGAC2 320x200 $white CGAHI 640x200 $white
  MCGAC1 320x200 $white MCGAC2 320x200 $white MCGAMED 640x200 $white MCGAHI 640x480 $white
  EGALO 640x200 $yellow EGAHI 640x350 $yellow VGALO 640x200 $yellow VGAMED 640x350 $yellow
  HERCMONO 720x348 $white IBM8514LO 640x480 $yellow IBM8514HI 1024x768 $yellow
  ATT400 320x200 $white XYZ 640x200 $white
)
for ((i = 0; i < ${#modes[@]}; i += 3)); do
  mode=${modes[i]} want=${modes[i + 1]} frame=${modes[i + 2]}
  png=$mode.png
  plot "$mode" "$png"
  expect "$(size "$png")" "$want" "$mode: size"
  max_x=$((${want%x*} - 1)) max_y=$((${want#*x} - 1))
  right=$((max_x - right_margin)) bottom=$((max_y - bottom_margin))
  frame_at "$png" "$mode" $left_margin $top_margin $right $bottom
  expect "$(colour "$png" $left_margin $top_margin)" $frame "$mode: colour of the frame's corner"
  expect "$(colour "$png" $right $bottom)" $frame "$mode: colour of the frame's corner"
done
exit 0
