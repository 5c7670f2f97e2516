# The seeds of the readers' fuzz targets (corpus/velconv_<format>): the
# engines' files of tests/fixtures as they are, .npy arrays saved by numpy in
# the layouts velconv reads, and the structured inputs of the generators. Each seed is under 64 KiB, so that a
# run of a target stays short. Run from this folder: /usr/bin/python3 make_reader_seeds.py
import os, shutil, subprocess
import numpy

fixtures = os.path.join('..', 'fixtures')
seeds = {
    'velconv_gsd': ['hoomd/gas.gsd', 'hoomd/frozen.gsd', 'hoomd/grown.gsd', 'readers/step-byte.gsd',
                    'readers/typeid-negative.gsd'],
    'velconv_npz': ['numpy/one.npz', 'numpy/two.npz', 'numpy/piped.npz', 'numpy/pipedz.npz', 'readers/stream.npz',
                    'readers/fortran.npz'],
    'velconv_trr': ['gromacs/md.trr', 'gromacs/md_d.trr'],
    'velconv_gro': ['gromacs/frames.gro'],
    'velconv_dump': ['lammps/columns-compute.dump', 'lammps/columns-two.dump', 'lammps/real.dump'],
    'velconv_data': ['lammps/mix2d.data', 'readers/full.data', 'readers/line.data', 'readers/template.data'],
    'velconv_xyz': ['ase/gas.extxyz', 'ase/masses.extxyz', 'ase/novel.extxyz', 'ase/both.extxyz'],
    'velconv_table': ['numpy/savetxt.txt', 'numpy/savetxt3.txt', 'numpy/semicolon.csv', 'numpy/species.csv',
                      'numpy/savetxt-semi.csv'],
}
for target, names in seeds.items():
    folder = os.path.join('corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name in names:
        shutil.copy(os.path.join(fixtures, name), os.path.join(folder, os.path.basename(name)))
# The dump of two species, unpacked.
with open(os.path.join('corpus', 'velconv_dump', 'mix2d.dump'), 'wb') as out:
    out.write(subprocess.run(['zstd', '-dc', os.path.join(fixtures, 'lammps', 'mix2d.dump.zst')],
                             capture_output=True, check=True).stdout)
folder = os.path.join('corpus', 'velconv_npy')
os.makedirs(folder, exist_ok=True)
rng = numpy.random.default_rng(32)
v = rng.normal(0, 1, (20, 3))
numpy.save(os.path.join(folder, 'c8.npy'), v[:, :2])
numpy.save(os.path.join(folder, 'f4.npy'), numpy.asfortranarray(v.astype(numpy.float32)))
numpy.save(os.path.join(folder, 'big.npy'), v.astype('>f8'))
# The structured inputs: a first byte 0xf5, then the choices of the target's
# generator (shape_<format>.h), here bytes of numpy's generator: short
# choices make few frames and atoms, long ones many.
for target in list(seeds) + ['velconv_npy']:
    for length in (64, 256, 1024, 4096):
        with open(os.path.join('corpus', target, 'shaped-%d' % length), 'wb') as out:
            out.write(b'\xf5' + rng.bytes(length))
for target in list(seeds) + ['velconv_npy']:
    for name in os.listdir(os.path.join('corpus', target)):
        assert os.path.getsize(os.path.join('corpus', target, name)) < 65536, name
