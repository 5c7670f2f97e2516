# What velconv says of its inputs: per LAMMPS dump or XYZ file the frames
# taken, their timesteps and times, the unit style; of several inputs that
# their frames follow one another in the order given; and a warning when the
# scale leaves fewer than 2^10 quanta per standard deviation of a component
# (LAMMPS units real at the default scale).
source "$(dirname "$0")/lib.bash"
cd "$WORK" || exit 1
VELCONV=${VELCONV:-$BUILD_DIR/velconv}
fixtures=$SOURCE_DIR/tests/fixtures
cp "$fixtures"/lammps/{real.dump,columns-variable.dump,columns-compute.dump,lj2d-mix.dump.zst} "$fixtures/ase/gas.extxyz" .

coarse="velconv: warning: at scale 1 the least standard deviation of a component is 104 quanta of 1/65536, fewer than 2^10: the records round the velocities coarsely (try --auto-scale, or a larger --scale)"
# OPTIONS | INPUTS | the report on standard output | standard error
cases=(
  "|real.dump|velconv: 100 records written to out.vel
velconv: scale 2^0 = 1: velhist's Vrms and axis are in units of 1 times the input's
velconv: equipartition: kT/m0 by component: vx 2.58843e-06, vy 2.56475e-06; equal within chance: p = 0.964
velconv: real.dump: frame 3 of 3 (timestep 100, time 200)
velconv: units real, velocities in Angstrom/femtosecond|$coarse"
  "--frame=all --scale=1000|real.dump|velconv: 300 records written to out.vel
velconv: scale 1000: velhist's Vrms and axis are in units of 1000 times the input's
velconv: equipartition: kT/m0 by component: vx 2.55024e-06, vy 2.52579e-06; equal within chance: p = 0.934
velconv: real.dump: frames 1 to 3 of 3 (timesteps 0 to 100, times 0 to 200)
velconv: units real, velocities in Angstrom/femtosecond|"
  "--frame=2 --scale=1024|real.dump|velconv: 100 records written to out.vel
velconv: scale 2^10 = 1024: velhist's Vrms and axis are in units of 1024 times the input's
velconv: equipartition: kT/m0 by component: vx 2.55366e-06, vy 2.52608e-06; equal within chance: p = 0.957
velconv: real.dump: frame 2 (timestep 50, time 100)
velconv: units real, velocities in Angstrom/femtosecond|"
  "--auto-scale|real.dump|velconv: 100 records written to out.vel
velconv: scale 10^5 = 100000: velhist's Vrms and axis are in units of 100000 times the input's
velconv: equipartition: kT/m0 by component: vx 2.58843e-06, vy 2.56475e-06; equal within chance: p = 0.964
velconv: real.dump: frame 3 of 3 (timestep 100, time 200)
velconv: units real, velocities in Angstrom/femtosecond|"
  "|columns-variable.dump columns-compute.dump lj2d-mix.dump.zst|velconv: columns-variable.dump: the velocities are the columns v_vx and v_vy
velconv: columns-compute.dump: the velocities are the columns c_v[1] and c_v[2]
velconv: 3128 records written to out.vel
velconv: scale 2^0 = 1: velhist's Vrms and axis are in units of 1 times the input's
velconv: masses: type 1 mass 1 (the file), type 2 mass 4 (the file)
velconv: equipartition: kT/m0 by component: vx 1.48545, vy 1.48419; equal within chance: p = 0.981
velconv: equipartition: kT/m0 by type: 1 1.4467, 2 1.5259; equal within chance: p = 0.145
velconv: columns-variable.dump: frame 1 of 1 (timestep 100)
velconv: columns-compute.dump: frame 1 of 1 (timestep 100)
velconv: lj2d-mix.dump.zst: frame 1 of 1 (timestep 20000)
velconv: units lj, velocities in sigma/tau
velconv: 3 inputs, their frames one after the other in the order given: columns-variable.dump, columns-compute.dump, lj2d-mix.dump.zst|velconv: warning: the atoms taken have several masses (1 to 4); velhist works per unit mass, so its verdict on them together will be wrong: give --mass-weighted, or --type=T for one species"
  "--frame=all --type=Ar --scale=1000|gas.extxyz real.dump|velconv: 120 records written to out.vel
velconv: scale 1000: velhist's Vrms and axis are in units of 1000 times the input's
velconv: gas.extxyz has a z component; vx and vy are used (the xy projection of a 3D Maxwell-Boltzmann gas is the 2D one)
velconv: --type: only the atoms of type Ar
velconv: masses: type Ar mass 39.948 (the element table)
velconv: equipartition: kT/m0 by component: vx 0.000578563, vy 0.000602782, vz 0.000617909; equal within chance: p = 0.937
velconv: gas.extxyz: frames 1 to 2 of 2
velconv: real.dump: frames 1 to 3 of 3 (timesteps 0 to 100, times 0 to 200)
velconv: units real, velocities in Angstrom/femtosecond
velconv: 2 inputs, their frames one after the other in the order given: gas.extxyz, real.dump|"
)
for row in "${cases[@]}"; do
  # Fields of many lines: read to the end, not to the first line end.
  IFS='|' read -r -d '' options inputs report errors < <(printf '%s' "$row")
  read -ra args <<<"$options"
  read -ra files <<<"$inputs"
  "$VELCONV" "${args[@]}" -o out.vel "${files[@]}" >out 2>err
  expect_code $? 0 "velconv ${args[*]} ${files[*]}: $(cat err)"
  expect_file out "$report"$'\n' "velconv ${args[*]} ${files[*]}: the report"
  expect_file err "${errors:+$errors$'\n'}" "velconv ${args[*]} ${files[*]}: standard error"
done
