# After the picture on a terminal the screen is cleared; the result stays in
# one line on standard error: the sample count, Vrms and the verdict with its
# p-value, as the JSON of the same run has them, with the shell's next line
# below it (and below the note about samples beyond the plot, when there is one).
source "$(dirname "$0")/lib.bash"
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi
cd "$WORK" || exit 1
cp "$SOURCE_DIR/samples/small.vel" small.vel
# Speed 1 a thousand times, and one of speed 1000 far beyond the plot.
for _ in $(seq 1000); do printf '\x00\x00\x01\x00\x00\x00\x00\x00'; done >fast.vel
printf '\x00\x00\xe8\x03\x00\x00\x00\x00' >>fast.vel

screen() { tm capture-pane -p -t 0; }
WAIT_TENTHS=200

# the line the JSON of the run gives
result_from_json() {
  /usr/bin/python3 -c 'import json, sys
j = json.load(open(sys.argv[1]))
print("velhist: %d samples, Vrms %.6g; %s (KS p = %.3g)" % (j["sample_count"], j["vrms"],
      "in equilibrium" if j["equilibrium"] else "not in equilibrium", j["ks_p"]))' "$1"
}

# file | the lines before the result line
rows=(
  'small.vel|'
  'fast.vel|velhist: 1 sample faster than 111.716 lies beyond the plot'
)
for row in "${rows[@]}"; do
  file=${row%%|*}
  before=${row#*|}
  rm -f out.json
  new_server 100 30 \
    "cd '$WORK' && TERM=xterm-256color '$VELHIST' --display=terminal --input=$file --json=out.json; echo \"after: \$?\"; $KEEP_PANE"
  # The picture is up once the title stands on the screen.
  wait_for "$file: no picture" eval 'screen | grep -q Graph'
  tm send-keys -t 0 Space
  wait_for "$file: the run did not end" eval 'screen | grep -q "^after: "'
  want="${before:+$before
}$(result_from_json out.json)
after: 0"
  [[ $(screen | sed -n "1,$(wc -l <<<"$want")p") == "$want" ]] || { screen >&2; fail "$file: the lines after the run"; }
  echo "ok: $file"
done
