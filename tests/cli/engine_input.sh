# velhist FILE with an engine's file: read in-process by velconv's readers,
# the run's results those of velconv followed by velhist on its output; the
# conversion's failures with velconv's code and message; its private folder
# gone at every end; on a terminal the result line (--display=none) or the
# picture.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
PY=/usr/bin/python3
# The conversion's folder goes here, so that what is left of it is seen.
export TMPDIR="$WORK/tmp"
mkdir "$TMPDIR"
cp "$SOURCE_DIR/samples/lj2d.dump.gz" "$SOURCE_DIR/samples/metal2d.dump" .

tmp_empty() {
  local left
  left=$(ls -A "$TMPDIR")
  [[ -z $left ]] || fail "$1: left in TMPDIR: $left"
}

# Two species of unlike speeds, so that --type changes the result.
{
  printf 'ITEM: TIMESTEP\n100\nITEM: NUMBER OF ATOMS\n400\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-1 1\n'
  printf 'ITEM: ATOMS id type vx vy\n'
  awk 'BEGIN { s = 12345; for (i = 1; i <= 400; i++) {
         t = i % 2 + 1; f = t == 1 ? 1 : 3
         s = (s * 1103515245 + 12345) % 2147483648; a = s / 2147483648
         s = (s * 1103515245 + 12345) % 2147483648; b = s / 2147483648
         printf "%d %d %.9f %.9f\n", i, t, f * (a - 0.5), f * (b - 0.5) } }'
} >mix.dump
# A word where a number belongs, on the second atom's line.
printf 'ITEM: TIMESTEP\n5\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS pp pp pp\n0 1\n0 1\n0 1\nITEM: ATOMS id type vx vy\n1 1 0.5 0.25\n2 1 1.0.0 0.5\n' >word.dump
gzip -c mix.dump | head -c 300 >cut.dump.gz

# The JSON without its "file", and the field itself.
json_rest() { "$PY" -c 'import json, sys; j = json.load(open(sys.argv[1])); j.pop("file"); print(json.dumps(j, sort_keys=True))' "$1"; }
json_file() { "$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["file"])' "$1"; }

# --- The same results as velconv, then velhist -------------------------------
# input | velhist's options for the conversion | velconv's for the same
rows=(
  'lj2d.dump.gz||--auto-scale'
  'lj2d.dump.gz|--frame=first|--auto-scale --frame=first'
  'lj2d.dump.gz|--scale=1000|--scale=1000'
  'metal2d.dump||--auto-scale'
  'mix.dump|--type=2|--auto-scale --type=2'
  'mix.dump|--type=1 --frame=1|--auto-scale --type=1 --frame=1'
)
for row in "${rows[@]}"; do
  IFS='|' read -r input ours theirs <<<"$row"
  rm -f a.json b.json x.vel x.vel.json
  # shellcheck disable=SC2086
  "$VELHIST" "$input" $ours --display=none --quiet --json=a.json </dev/null >a.out 2>a.err ||
    fail "$row: velhist exit $?: $(cat a.err)"
  # shellcheck disable=SC2086
  "$VELCONV" $theirs -o x.vel "$input" >conv.out 2>&1 || fail "$row: velconv exit $?"
  # shellcheck disable=SC2086
  "$VELHIST" --input=x.vel $([[ $ours == *--scale=* ]] && echo --scale=1000) --display=none --quiet --json=b.json \
    </dev/null >b.out 2>b.err || fail "$row: velhist on x.vel: exit $?"
  [[ $(json_rest a.json) == "$(json_rest b.json)" ]] || fail "$row: the JSON differs: $(json_rest a.json) / $(json_rest b.json)"
  [[ $(json_file a.json) == "$input" ]] || fail "$row: the JSON's file is $(json_file a.json)"
  [[ $(tail -1 a.err) == "$(tail -1 b.err)" ]] || fail "$row: result lines [$(tail -1 a.err)] [$(tail -1 b.err)]"
  # The dialogue on standard output is the same; the conversion's report is
  # velconv's, on standard error, but for the output's name.
  cmp -s a.out b.out || fail "$row: standard output differs"
  # velhist's screen leaves out velconv's lines of equipartition, which reach its JSON.
  [[ $(grep -v 'records written\|^velconv: equipartition: ' conv.out) == "$(head -n -1 a.err | grep -v 'records written')" ]] ||
    fail "$row: the report [$(head -n -1 a.err)], velconv's [$(cat conv.out)]"
  grep -q "^velconv: $(wc -c <x.vel | awk '{print $1 / 8}') records written to a temporary velocity file in $TMPDIR\$" a.err ||
    fail "$row: no records line: $(cat a.err)"
  tmp_empty "$row"
  echo "ok: $row"
done
# The frame chosen matters: the last and the first frame differ.
"$VELHIST" lj2d.dump.gz --frame=first --display=none --quiet --json=first.json </dev/null >/dev/null 2>&1 || fail "first"
"$VELHIST" lj2d.dump.gz --display=none --quiet --json=last.json </dev/null >/dev/null 2>&1 || fail "last"
[[ $(json_rest first.json) != "$(json_rest last.json)" ]] || fail "--frame=first gave the last frame's results"
echo "ok: --frame is the conversion's"

# velconv's warnings on standard error are kept in order with its report.
"$VELHIST" lj2d.dump.gz --scale=0.01 --display=none --quiet </dev/null >/dev/null 2>a.err || fail "coarse scale"
"$VELCONV" --scale=0.01 -o x.vel lj2d.dump.gz >conv.out 2>&1 || fail "coarse scale: velconv"
[[ $(head -n -1 a.err | grep -v 'records written') == "$(grep -v 'records written\|^velconv: equipartition: ' conv.out)" ]] ||
  fail "coarse scale: [$(cat a.err)], velconv's [$(cat conv.out)]"
grep -q '^velconv: warning: at scale 0.01 ' a.err || fail "coarse scale: no warning"
echo "ok: velconv's warning with its report"

# --- Failures -----------------------------------------------------------------
# input | options: velconv's code and message, nothing on standard output, no folder.
rows=(
  'word.dump|'
  'cut.dump.gz|'
  'lj2d.dump.gz|--frame=3'
  'mix.dump|--type=7'
  'lj2d.dump.gz|--mass-weighted --masses=2:1'
)
for row in "${rows[@]}"; do
  IFS='|' read -r input ours <<<"$row"
  # shellcheck disable=SC2086
  "$VELHIST" "$input" $ours --display=none --quiet </dev/null >a.out 2>a.err
  code=$?
  # shellcheck disable=SC2086
  "$VELCONV" --auto-scale $ours -o x.vel "$input" >conv.out 2>conv.err
  want=$?
  if ((want == 0)); then
    [[ $code == 0 ]] || fail "$row: velhist exit $code where velconv wrote: $(cat a.err)"
  else
    [[ $code == "$want" ]] || fail "$row: exit $code, velconv's $want: $(cat a.err)"
    [[ $(tail -1 a.err) == "$(tail -1 conv.err)" ]] || fail "$row: [$(tail -1 a.err)], velconv's [$(tail -1 conv.err)]"
    [[ ! -s a.out ]] || fail "$row: standard output: $(cat a.out)"
  fi
  tmp_empty "$row"
  echo "ok: $row -> $code"
done

# The command line: the readers' options read an engine's file alone, and an
# output over the input is refused before anything is read.
cp "$SOURCE_DIR/samples/small.vel" small.vel
cp lj2d.dump.gz keep.dump.gz
# what | command | its exit code | standard error
rows=(
  'reader option, velocity file|small.vel --type=1|2|velhist: --type=1 reads an engine'"'"'s file, given as the first word (try --help)'
  'bad frame|lj2d.dump.gz --frame=0|2|velhist: bad value in --frame=0 (try --help)'
  'bad type list|lj2d.dump.gz --type=|2|velhist: bad value in --type= (try --help)'
  'scale and auto-scale|lj2d.dump.gz --scale=100 --auto-scale|2|velhist: --scale and --auto-scale together (try --help)'
  'json over the input|keep.dump.gz --json=keep.dump.gz|2|velhist: --json=keep.dump.gz is the input keep.dump.gz'
  'figure over the input|keep.dump.gz --figure=./keep.dump.gz.png --png=keep.dump.gz|2|velhist: --png=keep.dump.gz is the input keep.dump.gz'
)
for row in "${rows[@]}"; do
  IFS='|' read -r what command want err <<<"$row"
  # shellcheck disable=SC2086
  "$VELHIST" $command --display=none --quiet </dev/null >a.out 2>a.err
  code=$?
  [[ $code == "$want" ]] || fail "$what: exit $code, expected $want: $(cat a.err)"
  [[ $(cat a.err) == "$err" ]] || fail "$what: [$(cat a.err)]"
  tmp_empty "$what"
  echo "ok: $what"
done
cmp -s keep.dump.gz lj2d.dump.gz || fail "the input was written over"
# No folder can be made: velconv's code for an output that cannot be written.
TMPDIR="$WORK/none" "$VELHIST" lj2d.dump.gz --display=none --quiet </dev/null >a.out 2>a.err
expect_code $? 9 "TMPDIR missing"
[[ $(cat a.err) == "velhist: cannot make a temporary folder for the velocity file in $WORK/none: No such file or directory" ]] ||
  fail "TMPDIR missing: [$(cat a.err)]"
echo "ok: TMPDIR missing"

# SIGTERM during the reading (of a FIFO that no one writes): the output's
# temporary file and the folder go, and the run ends as the signal says.
mkfifo slow.dump
"$VELHIST" slow.dump --display=none --quiet </dev/null >/dev/null 2>slow.err &
pid=$!
WAIT_TENTHS=300 wait_for "the reading did not begin its output" \
  eval '[[ -n $(find "$TMPDIR" -mindepth 2 -name "input.vel.*" 2>/dev/null) ]]'
kill -TERM "$pid"
wait "$pid"
expect_code $? 143 "SIGTERM during the reading"
tmp_empty "SIGTERM during the reading"
echo "ok: SIGTERM during the reading"

# --- On a terminal -------------------------------------------------------------
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed (the terminal's checks)"
  exit 0
fi
screen() { tm capture-pane -p -t 0; }
result_from_json() {
  "$PY" -c 'import json, sys
j = json.load(open(sys.argv[1]))
shares = "" if j["equipartition_p"] is None else ", equipartition p = %.3g" % j["equipartition_p"]
print("velhist: %d samples, Vrms %.6g, temperature %.6g at scale %.6g; %s (KS p = %.3g%s)" % (j["sample_count"],
      j["vrms"], j["temperature"], j["scale"], "in equilibrium" if j["equilibrium"] else "not in equilibrium", j["ks_p"],
      shares))' "$1"
}

# --display=none: no key wait, the result line, the shell's next line.
rm -f out.json
new_server 160 40 \
  "cd '$WORK' && TMPDIR='$TMPDIR' TERM=xterm-256color '$VELHIST' lj2d.dump.gz --display=none --json=out.json; echo \"after: \$?\"; $KEEP_PANE"
wait_for "--display=none did not end by itself" eval 'screen | grep -q "^after: "'
[[ $(screen | grep -B1 '^after: ' | head -1) == "$(result_from_json out.json)" ]] ||
  { screen >&2; result_from_json out.json >&2; fail "--display=none: no result line before the shell's"; }
screen | grep -q '^after: 0$' || { screen >&2; fail "--display=none: exit code"; }
# The report below the passes' lines, each on its row: a line wider than the
# text mode's 80 columns but not the terminal's takes one row.
want="velconv: 1000 records written to a temporary velocity file in $TMPDIR
velconv: scale 10^2 = 100: velhist's Vrms and axis are in units of 100 times the input's
velconv: lj2d.dump.gz: frame 2 of 2 (timestep 20000)
$(result_from_json out.json)
after: 0"
[[ $(screen | sed -n '/^velconv: /,/^after: /p') == "$want" ]] ||
  { screen >&2; fail "--display=none: the conversion's report and the result line"; }
tmp_empty "--display=none on a terminal"
echo "ok: --display=none on a terminal"

# The picture, until a key.
new_server 120 40 \
  "cd '$WORK' && TMPDIR='$TMPDIR' TERM=xterm-256color '$VELHIST' lj2d.dump.gz --display=terminal; echo \"after: \$?\"; $KEEP_PANE"
wait_for "no picture" eval 'screen | grep -q Graph'
[[ -n $(ls -A "$TMPDIR") ]] || fail "no private folder while the picture is up"
tm send-keys -t 0 Space
wait_for "the picture did not end on a key" eval 'screen | grep -q "^after: "'
screen | grep -q '^after: 0$' || { screen >&2; fail "the picture: exit code"; }
tmp_empty "the picture"
echo "ok: the picture, ended by a key"

# SIGTERM during the key wait: the folder goes with the run.
new_server 120 40 \
  "cd '$WORK' && TMPDIR='$TMPDIR' TERM=xterm-256color exec '$VELHIST' lj2d.dump.gz --display=terminal"
wait_for "no picture (SIGTERM)" eval 'screen | grep -q Graph'
pid=$(tm list-panes -F '#{pane_pid}' -t 0)
folder=$(ls -A "$TMPDIR")
[[ $(stat -c %a "$TMPDIR/$folder") == 700 ]] || fail "the private folder is not 0700"
kill -TERM "$pid"
wait_for "velhist did not end on SIGTERM" eval '! kill -0 '"$pid"' 2>/dev/null'
tmp_empty "SIGTERM"
echo "ok: SIGTERM during the key wait"
echo "engine_input: all checks passed"
