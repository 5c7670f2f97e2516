# The seeds of fuzz_inflate (corpus/inflate): a 12-byte recipe (see the
# target) before gzip files of LAMMPS dumps from tests/fixtures, as they are,
# one after another, and packed by gzip and bgzip here; and a dump's text for
# the target to pack itself, in two members with every header field. Run from this
# folder: /usr/bin/python3 make_inflate_seeds.py
import os, subprocess

fixtures = os.path.join('..', 'fixtures', 'lammps')
folder = os.path.join('corpus', 'inflate')
os.makedirs(folder, exist_ok=True)


def recipe(mode, in_piece, out_piece):
    # mode, the damaged byte (3), its xor, the cut, the input piece (2), the output room (3), unused
    return bytes([mode, 0, 0, 0, 0, 0, in_piece & 0xff, in_piece >> 8, out_piece & 0xff, (out_piece >> 8) & 0xff,
                  out_piece >> 16, 0])


def read(name):
    with open(os.path.join(fixtures, name), 'rb') as f:
        return f.read()


def gzip(data):
    return subprocess.run(['gzip', '-n', '-c'], input=data, capture_output=True, check=True).stdout


def bgzip(data):
    return subprocess.run(['bgzip', '-c'], input=data, capture_output=True, check=True).stdout


seeds = {
    'dump-gz': recipe(0, 4095, 65535) + read('argon2d-real.dump.gz'),
    'members': recipe(0, 999, 4095) + gzip(read('columns-compute.dump')) + gzip(read('columns-two.dump')),
    'bytewise': recipe(0, 0, 0) + gzip(read('columns-variable.dump')),
    'packed-here': recipe(1 | 6 << 1 | 0x20 | 0x40, 6, 12) + read('real.dump'),
    'packed-here-sized': recipe(1 | 3 << 1 | 0x20, 4095, 65535) + read('columns-two.dump'),
    'bgzip': recipe(0, 4095, 65535) + gzip(read('columns-compute.dump')) + bgzip(read('real.dump') * 5),
}
for name, data in seeds.items():
    assert len(data) < 65536, name
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)
