# Writes the extended XYZ fixtures of tests/cli/velconv_hostile.sh and, for
# each, NAME.expected: the velocities that ASE's own reader finds in it, as
# raw 16.16 integers (vx vy a line). Run from this folder with Debian's
# python3-ase: /usr/bin/python3 make.py
import ase.io
import numpy as np
from ase import Atoms
from ase.io.extxyz import key_val_dict_to_str

VEL = np.array([[0.5, -1.25], [2.0, 0.125]])
FAKE = 'species:S:1:vel:R:2:pos:R:3'  # a Properties that would read positions as velocities
REAL = 'species:S:1:pos:R:3:vel:R:2'


def atom_lines():
    return ''.join('Ar %d.0 %d.5 0.0 %r %r\n' % (i, i, a, b) for i, (a, b) in enumerate(VEL.tolist()))


def by_hand(name, comment):
    with open(name, 'w') as f:
        f.write('%d\n%s\n%s' % (len(VEL), comment, atom_lines()))


# As ASE writes a frame: a note whose text holds a quote and a Properties.
atoms = Atoms('Ar2', positions=[[0, 0, 0], [1, 1.5, 0]])
atoms.new_array('vel', VEL)
atoms.info['note'] = 'say " Properties=%s "' % FAKE
ase.io.write('written.xyz', atoms, format='extxyz', columns=['symbols', 'positions', 'vel'])
# ASE's writer of the comment line, with the note before Properties: the
# escaped quote must not end the note.
by_hand('note-first.xyz', key_val_dict_to_str({'note': 'say " Properties=%s "' % FAKE, 'Properties': REAL}))
by_hand('blanks.xyz', 'Properties = %s' % REAL)
by_hand('single-quotes.xyz', "note='Properties=%s' Properties=%s" % (FAKE, REAL))
by_hand('braces.xyz', 'note={Properties=%s} Properties=%s' % (FAKE, REAL))
by_hand('backslash.xyz', r'note=a\ Properties=%s Properties=%s' % (FAKE, REAL))
by_hand('twice.xyz', 'Properties=%s Properties=%s' % (FAKE, REAL))

for name in ['written.xyz', 'note-first.xyz', 'blanks.xyz', 'single-quotes.xyz', 'braces.xyz',
             'backslash.xyz', 'twice.xyz']:
    read = ase.io.read(name, format='extxyz')
    raw = np.rint(read.arrays['vel'] * 65536).astype(np.int64)
    with open(name.replace('.xyz', '.expected'), 'w') as f:
        f.write(''.join('%d %d\n' % (a, b) for a, b in raw.tolist()))
