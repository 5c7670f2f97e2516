# Every signal whose default would end the program, through the real
# binaries: it ends the run through the stop hooks (the unfinished output's
# temporary file removed, exit code 128 + N), or, for SIGPIPE and SIGXFSZ, is
# ignored, and the write it stands for fails and is reported as any failed
# write. A stack that runs out is said so.
source "$(dirname "$0")/lib.bash"
: "${BUILD_DIR:?the build folder}"
VELCONV="$BUILD_DIR/velconv"
cd "$WORK" || exit 1
two_records x.vel
# No core files in the folders whose entries are counted.
ulimit -c 0
mkfifo hold
# The hold FIFO open both ways, as in outputs.sh: a held output opens it and
# waits in its read until a byte comes. The held programs are started
# without this descriptor (7<&-).
exec 7<>hold
WAIT_TENTHS=300

expect_entries() {
  local folder=$1 what=$2
  shift 2
  local got
  got=$(cd "$folder" && ls -A | LC_ALL=C sort | paste -sd ' ')
  [[ $got == "$*" ]] || fail "$what: the folder holds '$got', expected '$*'"
}
held() {
  local fd
  [[ $(readlink "/proc/$1/exe" 2>/dev/null) == "$(readlink -f "$2")" ]] || return 1
  for fd in /proc/"$1"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == "$WORK/hold" ]] && return 0
  done
  return 1
}
number() { kill -l "$1"; }

# ---- A signal while an output waits before its sync: no temporary file is
# left, the old file stays, the exit code is 128 + N (a signal that dumps
# core by default still does, after the hooks: the shell reads 128 + N too).
mkdir outs
printf 'old csv\n' >outs/t.csv
signals=(ALRM VTALRM PROF USR1 USR2 STKFLT PWR IO XCPU RTMIN+1 RTMAX QUIT TRAP SYS ABRT)
for signal in "${signals[@]}"; do
  printf 'x.vel\n\n' | VELHIST_HOLD_OUTPUT=hold "$VELHIST" --display=none --csv=outs/t.csv >/dev/null 2>err 7<&- &
  pid=$!
  wait_for "velhist, SIG$signal: not held before the sync" held "$pid" "$VELHIST"
  kill -s "$signal" "$pid"
  wait "$pid"
  expect_code $? $((128 + $(number "$signal"))) "velhist, SIG$signal while the CSV is held"
  [[ $(cat outs/t.csv) == "old csv" ]] || fail "velhist, SIG$signal: the old file changed"
  expect_entries outs "velhist, SIG$signal" t.csv
  [[ ! -s err ]] || fail "velhist, SIG$signal: standard error [$(cat err)]"
  echo "ok: velhist, SIG$signal while held -> $((128 + $(number "$signal"))), no temporary file"
done

# velconv and velgen end the same way.
printf 'vx,vy\n1,2\n' >in.csv
for signal in USR1 ALRM XCPU; do
  VELHIST_HOLD_OUTPUT=hold "$VELCONV" -o outs/c.vel in.csv >/dev/null 2>err 7<&- &
  pid=$!
  wait_for "velconv, SIG$signal: not held before the sync" held "$pid" "$VELCONV"
  kill -s "$signal" "$pid"
  wait "$pid"
  expect_code $? $((128 + $(number "$signal"))) "velconv, SIG$signal while the output is held"
  expect_entries outs "velconv, SIG$signal" t.csv
  echo "ok: velconv, SIG$signal while held -> $((128 + $(number "$signal")))"
  VELHIST_HOLD_OUTPUT=hold "$BUILD_DIR/velgen" --sample=ring --records=10 -o outs/g.vel 2>/dev/null 7<&- &
  pid=$!
  wait_for "velgen, SIG$signal: not held before the sync" held "$pid" "$BUILD_DIR/velgen"
  kill -s "$signal" "$pid"
  wait "$pid"
  expect_code $? $((128 + $(number "$signal"))) "velgen, SIG$signal while the output is held"
  expect_entries outs "velgen, SIG$signal" t.csv
  echo "ok: velgen, SIG$signal while held -> $((128 + $(number "$signal")))"
done

# SIGPIPE and SIGXFSZ from outside are ignored: the held run goes on to a
# complete file when released (kill returns once an ignored signal is
# dropped).
for signal in PIPE XFSZ; do
  printf 'x.vel\n\n' | VELHIST_HOLD_OUTPUT=hold "$VELHIST" --display=none --csv=outs/t.csv >/dev/null 2>err 7<&- &
  pid=$!
  wait_for "velhist, SIG$signal: not held before the sync" held "$pid" "$VELHIST"
  kill -s "$signal" "$pid"
  printf x >&7
  wait "$pid"
  expect_code $? 0 "velhist, SIG$signal while held"
  [[ $(head -1 outs/t.csv) == bin,speed,count,expected ]] || fail "velhist, SIG$signal: the CSV was not written"
  expect_entries outs "velhist, SIG$signal" t.csv
  printf 'old csv\n' >outs/t.csv
  echo "ok: velhist, SIG$signal while held is ignored -> 0"
done

# ---- A file size limit: each output that passes it is a failed write, said
# so; the others are written; no temporary file stays; the run ends as usual.
mkdir limited
(
  cd limited || exit 1
  ulimit -f 20
  printf '%s\n\n' "$SOURCE_DIR/samples/gas.vel" |
    "$VELHIST" --display=none --png=p.png --csv=c.csv --json=j.json >../out 2>../err
)
expect_code $? 0 "velhist under ulimit -f 20"
[[ $(cat err) == "velhist: cannot write c.csv: File too large" ]] ||
  fail "velhist under ulimit -f 20: standard error [$(cat err)]"
expect_entries limited "velhist under ulimit -f 20" j.json p.png
echo "ok: an output past the file size limit is a failed write, said so -> 0"

# ---- A FIFO whose reader leaves: velconv's write fails (EPIPE) and says so
# (exit code 9), and velhist's standard output into a pipe whose reader has
# gone is error 101.
{
  echo vx,vy
  yes 1,1 | head -n 200000
} >many.csv
mkfifo out.fifo
timeout 60 cat out.fifo > >(head -c 8 >/dev/null) &
wait_for_fifo_reader $!
"$VELCONV" -o out.fifo many.csv >/dev/null 2>err
expect_code $? 9 "velconv into a FIFO whose reader leaves"
[[ $(cat err) == "velconv: cannot write out.fifo: Broken pipe" ]] ||
  fail "velconv into a FIFO whose reader leaves: standard error [$(cat err)]"
echo "ok: velconv into a FIFO whose reader leaves -> 9, said so"

# ---- A stack that runs out: the line that says so, then the fault's own
# course (139). Where the run stops depends on how much stack each step
# takes, so the limit is stepped from below what the loader itself needs up
# to what the whole run needs: a run that got as far as the prompt (before
# it, nothing of ours has run) ends whole or with the line, and under some
# limit the stack does run out.
ran_out=0
for kib in $(seq 12 2 40); do
  (
    ulimit -s "$kib"
    printf 'x.vel\n\n' | "$VELHIST" --display=terminal >out 2>err
  ) 2>/dev/null
  code=$?
  grep -q 'Please input a file name:' out || continue
  if [[ $code == 139 ]]; then
    [[ $(cat err) == "velhist: out of stack space (the limit is $kib KiB: ulimit -s)" ]] ||
      fail "velhist under ulimit -s $kib: a bare SIGSEGV; standard error [$(cat err)]"
    ran_out=$((ran_out + 1))
  else
    expect_code $code 0 "velhist under ulimit -s $kib"
  fi
done
((ran_out > 0)) || fail "no stack limit from 12 to 40 KiB made velhist's stack run out"
echo "ok: a stack that runs out is said so -> 139 ($ran_out limits)"
echo "signals: all checks passed"
