#!/usr/bin/env bash
# Rigid water for docs/statistics.md (Debian's gromacs): SPC/E under SETTLE,
# a 3.5 nm box (1378 molecules), minimised, 10 ps at 300 K under v-rescale,
# then 20 ps with positions and velocities every 0.1 ps. Writes water.gro
# (201 frames, 57 MB) into DIR (default .) and prints grompp's nrdf and
# gmx energy's Temperature, then each atom's share m <vx^2> / kT in the
# rigid molecule, the kelvin its own mass gives over the engine's. Then:
#   velrelax --scale=1000 --type=OW --json=ow.json water.gro
#   velrelax --scale=1000 --type=HW1 --json=hw.json water.gro
# Usage: spce-water.sh [DIR]
set -euo pipefail
out=$(cd "${1:-.}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >topol.top <<'TOP'
#include "oplsaa.ff/forcefield.itp"
#include "oplsaa.ff/spce.itp"
[ system ]
SPC/E water
[ molecules ]
TOP
gmx -quiet solvate -cs spc216.gro -box 3.5 3.5 3.5 -o water.gro -p topol.top >/dev/null 2>&1
common='integrator = md
dt = 0.002
cutoff-scheme = Verlet
coulombtype = PME
rcoulomb = 1.0
rvdw = 1.0
tcoupl = v-rescale
tc-grps = System
tau-t = 0.5
ref-t = 300
ld-seed = 3
nstlog = 5000'
printf '%s\nnsteps = 5000\nnstvout = 0\nnstenergy = 500\ngen-vel = yes\ngen-temp = 300\ngen-seed = 9\n' "$common" >equil.mdp
printf '%s\nnsteps = 10000\nnstxout = 50\nnstvout = 50\nnstenergy = 50\nnstcalcenergy = 50\ncontinuation = yes\n' "$common" >prod.mdp
printf 'integrator = steep\nnsteps = 500\ncutoff-scheme = Verlet\ncoulombtype = PME\nrcoulomb = 1.0\nrvdw = 1.0\n' >em.mdp
gmx -quiet grompp -f em.mdp -c water.gro -p topol.top -o em.tpr >/dev/null 2>&1
gmx -quiet mdrun -deffnm em -nt 4 >/dev/null 2>&1
gmx -quiet grompp -f equil.mdp -c em.gro -p topol.top -o equil.tpr >/dev/null 2>&1
gmx -quiet mdrun -deffnm equil -nt 4 >/dev/null 2>&1
gmx -quiet grompp -f prod.mdp -c equil.gro -t equil.cpt -p topol.top -o prod.tpr >/dev/null 2>&1
gmx -quiet mdrun -deffnm prod -nt 4 >/dev/null 2>&1
echo 0 | gmx -quiet trjconv -f prod.trr -s prod.tpr -o prod.gro >/dev/null 2>&1
gmx -quiet dump -s prod.tpr 2>/dev/null | awk '/nrdf:/ && !done { $1 = $1; print; done = 1 }'
echo Temperature | gmx -quiet energy -f prod.edr 2>/dev/null | grep '^Temperature'
cp prod.gro "$out/water.gro"
# v = V + w x r: V of variance kT/M, w of kT/I along the principal axes;
# a lab component's variance is a third of the trace of the covariance.
/usr/bin/python3 - <<'PY'
import numpy as np
mO, mH, dOH, angle = 15.9994, 1.008, 1.0, np.radians(109.47)  # oplsaa.ff/spce.itp: u, Angstrom
x = np.array([[0, 0, 0], [dOH * np.sin(angle / 2), dOH * np.cos(angle / 2), 0],
              [-dOH * np.sin(angle / 2), dOH * np.cos(angle / 2), 0]])
m = np.array([mO, mH, mH])
x -= (m[:, None] * x).sum(0) / m.sum()
inertia = sum(mi * (xi @ xi * np.eye(3) - np.outer(xi, xi)) for mi, xi in zip(m, x))
for name, mi, xi in (('OW', mO, x[0]), ('HW', mH, x[1])):
    cross = np.array([[0, -xi[2], xi[1]], [xi[2], 0, -xi[0]], [-xi[1], xi[0], 0]])
    covariance = np.eye(3) / m.sum() + cross @ np.linalg.inv(inertia) @ cross.T
    print('%s: m <vx^2> / kT = %.4f' % (name, mi * np.trace(covariance) / 3))
PY
