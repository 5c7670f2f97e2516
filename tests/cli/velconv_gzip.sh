# velconv on gzip files whose wrapper or data are not what gzip -n writes:
# header fields (a name, a comment, an extra field as bgzip writes one, a
# header CRC), a trailer whose CRC or length does not match, damaged deflate
# data; from a file and from a pipe. The same messages whichever library
# inflates (a build with -DVELHIST_WITH_FAST_INFLATE=OFF runs these too).
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}

# A dump of 3000 atoms, some repeats so that deflate has matches to find.
/usr/bin/python3 - <<'PY' || fail "could not write the dump"
import random
rng = random.Random(7)
with open('gas.dump', 'w') as f:
    f.write('ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n3000\nITEM: BOX BOUNDS pp pp pp\n0 100\n0 100\n-0.5 0.5\n')
    f.write('ITEM: ATOMS id type vx vy\n')
    for i in range(3000):
        f.write('%d 1 %r %r\n' % (i + 1, round(rng.gauss(0, 1), 3 + i % 14), rng.gauss(0, 1)))
PY
"$VELCONV" -o gas.vel gas.dump >/dev/null 2>&1 || fail "velconv on the plain dump"

# same WHAT FILE...: velconv gives the plain dump's records, from the file and from a pipe.
same() {
  local what=$1 input
  shift
  for input in "$@"; do
    rm -f out.vel
    "$VELCONV" -o out.vel "$input" >out 2>err || fail "$what ($input): $(cat err)"
    cmp -s out.vel gas.vel || fail "$what ($input): the records differ from the plain dump's"
    rm -f out.vel
    "$VELCONV" -o out.vel - <"$input" >out 2>err || fail "$what ($input), from a pipe: $(cat err)"
    cmp -s out.vel gas.vel || fail "$what ($input), from a pipe: the records differ"
  done
  echo "ok: $what"
}

# refused WHAT CODE MESSAGE FILE: exit CODE and the one line MESSAGE (FILE's
# name in it as NAME), from the file and from a pipe (named -).
refused() {
  local what=$1 code=$2 message=$3 input=$4
  "$VELCONV" -o out.vel "$input" >out 2>err
  expect_code $? "$code" "$what"
  expect_file err "velconv: $input: ${message}"$'\n' "$what: message"
  "$VELCONV" -o out.vel - <"$input" >out 2>err
  expect_code $? "$code" "$what, from a pipe"
  expect_file err "velconv: -: ${message}"$'\n' "$what, from a pipe: message"
  echo "ok: $what"
}

# gzip's own members, with the file's name in the header, one and three.
gzip -c gas.dump >named.gz
head -n 1000 gas.dump >part1
tail -n +1001 gas.dump | head -n 1000 >part2
tail -n +2001 gas.dump >part3
{ gzip -c part1; gzip -9c part2; gzip -1nc part3; } >three.gz
same "gzip members with names" named.gz three.gz

# Members written here with every header field: a comment, bgzip's extra
# field (BC, the member's size less one), a header CRC, and a name.
/usr/bin/python3 - <<'PY' || fail "could not write the members"
import struct, zlib

def member(data, name=b'gas.dump', crc_ok=True):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = packer.compress(data) + packer.flush()
    extra = b'BC' + struct.pack('<H', 2) + b'\0\0'
    head = bytearray(b'\x1f\x8b\x08\x1e\0\0\0\0\0\x03' + struct.pack('<H', len(extra)) + extra + name + b'\0' +
                     b'2D gas\0')
    size = len(head) + 2 + len(body) + 8
    head[16:18] = struct.pack('<H', size - 1)
    header_crc = zlib.crc32(bytes(head)) & 0xffff
    if not crc_ok:
        header_crc ^= 0x40
    return bytes(head) + struct.pack('<H', header_crc) + body + struct.pack('<II', zlib.crc32(data), len(data))

text = open('gas.dump', 'rb').read()
cut = [0, 0, 1, 77, len(text) // 2, len(text)]  # an empty member first
with open('fields.gz', 'wb') as f:
    for a, b in zip(cut, cut[1:]):
        f.write(member(text[a:b]))
with open('many.gz', 'wb') as f:
    for a in range(0, len(text), 997):
        f.write(member(text[a:a + 997]))
with open('headercrc.gz', 'wb') as f:
    f.write(member(text, crc_ok=False))
PY
same "members with every header field, bgzip's among them" fields.gz many.gz
# The header is 36 bytes: 10, the extra field's length and 6 bytes, the name
# and the comment with their ends, the CRC's 2.
refused "a header CRC that does not match" 3 "damaged gzip data at byte 36: header crc mismatch" headercrc.gz

# The trailer: the CRC-32, then the length, off by one bit.
size=$(stat -c %s named.gz)
flip() {  # flip FILE OFFSET XOR OUT: a copy of FILE with one byte changed
  /usr/bin/python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[2])] ^= int(sys.argv[3])
open(sys.argv[4], "wb").write(data)' "$@"
}
flip named.gz $((size - 8)) 1 crc.gz
flip named.gz $((size - 1)) 128 length.gz
refused "a trailer's CRC that does not match" 3 "damaged gzip data at byte $size: incorrect data check" crc.gz
refused "a trailer's length that does not match" 3 "damaged gzip data at byte $size: incorrect length check" length.gz
# Not the last member: the fault is told where its member ends.
first=$(gzip -c part1 | wc -c)
flip three.gz $((first - 5)) 4 crc3.gz
refused "the first member's CRC, of three" 3 "damaged gzip data at byte $first: incorrect data check" crc3.gz

# Damaged deflate data: whatever the library says of it, after our words.
flip named.gz $((size / 2)) 255 deflate.gz
for from in file pipe; do
  if [ $from = file ]; then "$VELCONV" -o out.vel deflate.gz >out 2>err; else "$VELCONV" -o out.vel - <deflate.gz >out 2>err; fi
  expect_code $? 3 "damaged deflate data, from a $from"
  [ "$(wc -l <err)" = 1 ] && grep -Eq '^velconv: (deflate.gz|-): damaged gzip data at byte [0-9]+: [a-z]' err ||
    fail "damaged deflate data, from a $from: $(cat err)"
done
echo "ok: damaged deflate data"

# Members that say their sizes are inflated many at once: bgzip's own file,
# and some 130 small members in batches of eight on eight threads (the test hook),
# many handoffs in little time; timeout is the watchdog of a lost join.
if command -v bgzip >/dev/null; then
  bgzip -c gas.dump >gas.bgz
  same "bgzip's members" gas.bgz
  # A damaged member among them is told as when they are inflated one by one.
  /usr/bin/python3 - <<'PY' || fail "could not damage a member"
data = bytearray(open('gas.bgz', 'rb').read())
at = 0
ends = []
while at < len(data):
    at += int.from_bytes(data[at + 16:at + 18], 'little') + 1
    ends.append(at)
data[ends[1] - 6] ^= 1  # the second member's CRC
open('crc.bgz', 'wb').write(data)
open('crc.bgz.at', 'w').write(str(ends[1]))
PY
  refused "a CRC that does not match in bgzip's second member" 3 \
    "damaged gzip data at byte $(cat crc.bgz.at): incorrect data check" crc.bgz
else
  echo "skipped: bgzip's members (no bgzip)"
fi
for round in 1 2 3; do
  rm -f out.vel
  VELCONV_STRESS=1 timeout 60 "$VELCONV" -o out.vel many.gz >out 2>err
  expect_code $? 0 "sized members on eight threads, round $round"
  cmp -s out.vel gas.vel || fail "sized members on eight threads, round $round: the records differ"
done
echo "ok: sized members on eight threads"
