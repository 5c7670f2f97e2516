# Every run that cannot give a plot ends with one line and its own exit code,
# before graphics mode is entered a second time.
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
: >empty.vel
printf 'abcdefg' >seven.vel
printf '\x00\x00\x00\x00\x00\x00\x00\x00%.0s' 1 2 3 >rest.vel
mkdir folder.vel

prompt='Please input a file name:
Analyzing
'
rows=(
  # input | exit code | what follows "Analyzing"
  'nope.vel|3|Cannot open "nope.vel": No such file or directory'
  '|3|Cannot open "": No such file or directory'
  ' rest.vel |3|Cannot open " rest.vel ": No such file or directory'
  'folder.vel|3|Cannot open "folder.vel": Is a directory'
  'empty.vel|4|"empty.vel" holds no whole record'
  'seven.vel|4|"seven.vel" holds no whole record'
  'rest.vel|5|%0.00
%100.00
All samples in "rest.vel" are at rest'
)
for row in "${rows[@]}"; do
  IFS='|' read -r -d '' input code text <<<"$row" || true
  text=${text%$'\n'}
  printf '%s\n\n' "$input" | "$VELHIST" --display=none >out 2>err
  expect_code $? "$code" "input [$input]"
  expect_file out "$prompt$text
" "input [$input]"
  expect_file err '' "input [$input], standard error"
done

# An unreadable file.
if [[ $(id -u) != 0 ]]; then
  two_records locked.vel
  chmod 000 locked.vel
  printf 'locked.vel\n' | "$VELHIST" --display=none >out 2>err
  expect_code $? 3 "unreadable file"
  expect_file out "${prompt}Cannot open \"locked.vel\": Permission denied
" "unreadable file"
fi

# 2^31 + 1 records, sparse: the count would wrap a signed 32-bit SampleCount.
truncate -s $(((2 ** 31 + 1) * 8)) big.vel
printf 'big.vel\n' | "$VELHIST" --display=none >out 2>err
expect_code $? 6 "too many records"
expect_file out "${prompt}\"big.vel\" holds more than 2147483647 records
" "too many records"
exit 0
