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
