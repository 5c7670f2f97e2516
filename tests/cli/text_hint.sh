# A text file given as the velocity file: the run goes on as ever, and one
# line on standard error says that it looks like text and names velconv.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1

# The LAMMPS dump of the README's run, as LAMMPS wrote it.
gzip -dc "$SOURCE_DIR/samples/lj2d.dump.gz" >lj2d.dump || fail "the dump"
/usr/bin/python3 -c 'import numpy as np; np.savetxt("v.csv", [[0.5, -1.25], [2.0, 0.75]] * 8, delimiter=",", header="vx,vy", comments="")' ||
  fail "the CSV"
printf '2\nProperties=species:S:1:pos:R:3:velo:R:3\nAr 0 0 0 1 2 0\nAr 1 1 1 -1 -2 0\n' >v.xyz
cp "$SOURCE_DIR/samples/small.vel" small.vel
gzip -c lj2d.dump >lj2d.dump.gz
# One record, every byte printable: what a velocity file never starts with.
printf 'ABCDEFGH' >eight.txt
# Printable but for one byte in the first 64.
{ head -c 40 lj2d.dump; printf '\001'; tail -c +42 lj2d.dump; } >control.dump

# file | whether velhist says it looks like text
rows=(
  'lj2d.dump|yes'
  'v.csv|yes'
  'v.xyz|yes'
  'eight.txt|yes'
  'small.vel|no'
  'lj2d.dump.gz|no'
  'control.dump|no'
)
for row in "${rows[@]}"; do
  file=${row%%|*}
  said=${row#*|}
  timeout 60 "$VELHIST" --input="$file" --display=none --quiet </dev/null >out 2>err
  expect_code $? 0 "$file"
  grep -qx 'Fitting' out || fail "$file: the dialogue did not run: $(cat out)"
  if [[ $said == yes ]]; then
    [[ $(grep -c 'looks like text' err) == 1 ]] || fail "$file: said $(grep -c 'looks like text' err) times: $(cat err)"
    grep -qx "velhist: $file looks like text, not velocity records; convert it first, for example: velconv --auto-scale -o $file.vel $file" err ||
      fail "$file: standard error: $(cat err)"
  else
    grep -q 'looks like text' err && fail "$file: taken for text: $(cat err)"
  fi
done

exit 0
