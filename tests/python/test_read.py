"""read() and frames() against other programs' parse of the same files:
numpy's of LAMMPS text dumps (every frame), MDAnalysis's of GROMACS .trr
trajectories (every frame with velocities); the errors against velconv's
messages; relax() of a path against velrelax on it, to the bit; frames()
closed early, and in many short frames."""

import gc
import io
import json
import os
import subprocess
import threading

import numpy as np
import pytest

import velhist
from test_relax import assert_equal_to_velrelax, write_dump, relaxing_frames
from test_velhist import program, dump_text

SOURCE = os.environ.get("VELHIST_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def numpy_dump(path, x="vx", y="vy", z="vz"):
    """Every frame of a LAMMPS text dump as numpy parses it: (timestep, time,
    units, velocities, types) with the atoms' lines through np.loadtxt."""
    lines = dump_text(path).splitlines()
    frames, units, time = [], None, None
    i = 0
    while i < len(lines):
        item = lines[i]
        if item == "ITEM: UNITS":
            units, i = lines[i + 1].strip(), i + 2
        elif item == "ITEM: TIME":
            time, i = float(lines[i + 1]), i + 2
        elif item == "ITEM: TIMESTEP":
            timestep, i = int(lines[i + 1]), i + 2
        elif item == "ITEM: NUMBER OF ATOMS":
            count, i = int(lines[i + 1]), i + 2
        elif item.startswith("ITEM: BOX BOUNDS"):
            i += 4
        elif item.startswith("ITEM: ATOMS"):
            columns = item.split()[2:]
            rows = np.loadtxt(io.StringIO("\n".join(lines[i + 1:i + 1 + count])), dtype=str, ndmin=2)
            wanted = [x, y] + ([z] if z in columns else [])
            velocities = rows[:, [columns.index(c) for c in wanted]].astype(np.float64)
            types = rows[:, columns.index("type")].astype(np.int64) if "type" in columns else None
            frames.append((timestep, time, units, velocities, types))
            time = None
            i += 1 + count
        else:
            raise AssertionError("unexpected line %r" % item)
    return frames


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.int64)


# file, read()'s options, numpy's columns
DUMPS = [
    ("lammps/lj2d-melt.dump.gz", {}, {}),
    ("lammps/real.dump", {}, {}),
    ("lammps/columns-two.dump", {"columns": ("c_b[1]", "c_b[2]")}, {"x": "c_b[1]", "y": "c_b[2]"}),
    ("lammps/argon2d-metal.dump.gz", {}, {}),
    ("lammps/mix2d.dump.zst", {}, {}),
]


@pytest.mark.parametrize("name,options,columns", DUMPS, ids=[d[0] for d in DUMPS])
def test_frames_equal_numpys_parse_of_a_dump(name, options, columns):
    expected = numpy_dump(fixture(name), **columns)
    got = list(velhist.frames(fixture(name), **options))
    assert len(got) == len(expected)
    for k, (frame, (timestep, time, units, velocities, types)) in enumerate(zip(got, expected)):
        assert frame.velocities.dtype == np.float64 and frame.velocities.shape == velocities.shape, k
        assert np.array_equal(bits(frame.velocities), bits(velocities)), k
        assert frame.timestep == timestep, k
        assert (frame.time is None and time is None) or bits(frame.time) == bits(time), k
        if units is not None:
            assert frame.units == units, k
        if types is not None:
            assert np.array_equal(frame.types, types), k
    # read() of the first, the last and one between.
    for index in (0, -1, len(expected) // 2):
        frame = velhist.read(fixture(name), frame=index, **options)
        assert np.array_equal(bits(frame.velocities), bits(expected[index][3])), index
        assert frame.timestep == expected[index][0]


@pytest.mark.parametrize("name,load", [
    ("numpy/savetxt.txt", lambda path: np.loadtxt(path)),
    ("numpy/savetxt3.txt", lambda path: np.loadtxt(path)),
    ("numpy/one.npz", lambda path: np.load(path)["v"]),
])
def test_numpys_own_files(name, load):
    # A file with no types nor masses: the frame has none.
    frame = velhist.read(fixture(name))
    expected = load(fixture(name))
    assert np.array_equal(bits(frame.velocities), bits(expected))
    assert frame.types is None and frame.masses is None and frame.timestep is None


def test_three_components_are_kept(tmp_path):
    frames = relaxing_frames(2, count=3, atoms=40, columns=3)
    path = tmp_path / "three.dump"
    write_dump(path, frames)
    got = list(velhist.frames(path))
    assert [f.velocities.shape for f in got] == [(40, 3)] * 3
    assert all(np.array_equal(bits(f.velocities), bits(v)) for f, (_, v) in zip(got, frames))


def test_masses_and_types_of_a_mixture():
    # mix2d's species file: type and mass per atom, as the generating input set them.
    species = np.loadtxt(fixture("lammps/mix2d.species"))
    frame = velhist.read(fixture("lammps/mix2d.dump.zst"), masses={1: 1.0, 2: 4.0})
    assert np.array_equal(frame.types, species[:, 0].astype(np.int64))
    assert np.array_equal(frame.masses, species[:, 1])
    kept = velhist.read(fixture("lammps/mix2d.dump.zst"), types=[2])
    assert np.array_equal(bits(kept.velocities), bits(frame.velocities[frame.types == 2]))
    assert set(kept.types.tolist()) == {2}


@pytest.mark.parametrize("name", ["gromacs/md.trr", "gromacs/md_d.trr"])
def test_frames_equal_mdanalysis_of_a_trr(name):
    formats = pytest.importorskip("MDAnalysis.lib.formats.libmdaxdr", reason="MDAnalysis is not installed")
    expected = []
    with formats.TRRFile(fixture(name)) as trajectory:
        for frame in trajectory:
            if frame.hasv:
                expected.append((frame.step, frame.time, np.array(frame.v)))
    assert len(expected) == 3
    got = list(velhist.frames(fixture(name)))
    assert len(got) == len(expected)
    for frame, (step, time, v) in zip(got, expected):
        assert frame.timestep == step
        # MDAnalysis gives floats: the file's own for single precision, the
        # nearest float of the file's doubles for double precision.
        assert frame.velocities.shape == v.shape
        assert np.array_equal(frame.velocities.astype(np.float32), v)
        if name == "gromacs/md.trr":
            assert np.array_equal(bits(frame.velocities), bits(v.astype(np.float64)))
        assert np.float32(frame.time) == np.float32(time)
        assert frame.units == "gromacs"


def velconv_message(tmp_path, path, options=()):
    run = subprocess.run([program("velconv"), *options, "-o", str(tmp_path / "out.vel"), str(path)],
                         capture_output=True, text=True)
    assert run.returncode != 0
    prefix = "velconv: "
    assert run.stderr.startswith(prefix)
    return run.returncode, run.stderr[len(prefix):].rstrip("\n")


def damaged(tmp_path, name, edit):
    text = dump_text(fixture(name))
    path = tmp_path / "damaged.dump"
    path.write_text(edit(text))
    return path


# name, how the file is damaged, read()'s options, velconv's, the exception
ERRORS = [
    ("short line", lambda t: t.replace("\n1 1 -0.0011625378569985526 0.0008002872988202189\n",
                                       "\n1 1 -0.0011625378569985526\n", 1), {}, [], ValueError),
    ("not a number", lambda t: t.replace("-0.0011625378569985526", "-0.00116x", 1), {}, [], ValueError),
    ("no velocity columns", lambda t: t.replace("ITEM: ATOMS id type vx vy", "ITEM: ATOMS id type a b"), {}, [],
     ValueError),
    ("missing type", lambda t: t, {"types": [7]}, ["--type=7"], ValueError),
]


@pytest.mark.parametrize("name,edit,options,velconv_options,error", ERRORS, ids=[e[0] for e in ERRORS])
def test_an_error_is_velconvs_message(tmp_path, name, edit, options, velconv_options, error):
    path = damaged(tmp_path, "lammps/real.dump", edit)
    _, message = velconv_message(tmp_path, path, velconv_options)
    with pytest.raises(error) as raised:
        list(velhist.frames(path, **options))
    assert str(raised.value) == message


def test_a_missing_file_is_an_oserror_with_velconvs_message(tmp_path):
    path = tmp_path / "no such.dump"
    _, message = velconv_message(tmp_path, path)
    with pytest.raises(OSError) as raised:
        velhist.read(path)
    assert str(raised.value) == message


def test_frames_before_an_error_are_given(tmp_path):
    frames = relaxing_frames(3, count=5, atoms=20)
    path = tmp_path / "cut.dump"
    write_dump(path, frames)
    text = path.read_text()
    path.write_text(text[:text.rindex("\n", 0, len(text) - 1) - 3] + "\n")
    seen = []
    with pytest.raises(ValueError):
        for frame in velhist.frames(path):
            seen.append(frame.timestep)
    assert seen == [step for step, _ in frames[:4]]


@pytest.mark.parametrize("index", [5, -6])
def test_a_frame_beyond_the_file(tmp_path, index):
    path = tmp_path / "five.dump"
    write_dump(path, relaxing_frames(3, count=5, atoms=10))
    with pytest.raises(IndexError, match="frame %d is not in .*: it has 5 frames" % index):
        velhist.read(path, frame=index)


def test_bad_options_raise():
    with pytest.raises(ValueError, match="format"):
        velhist.read(fixture("lammps/real.dump"), format="pdb")
    with pytest.raises(TypeError, match="unknown option"):
        velhist.read(fixture("lammps/real.dump"), colums="vx,vy")


def reader_threads():
    return {t for t in threading.enumerate()}


def test_many_short_frames_and_early_closes(tmp_path):
    # 3000 frames of 3 atoms; each generator left after k frames, closed or
    # dropped, must end its reader: the file can then be removed and the
    # interpreter's threads are as before (the reader is no Python thread,
    # so the check is that close() returns and nothing leaks into the next).
    rng = np.random.default_rng(4)
    frames = [(k, rng.normal(size=(3, 2))) for k in range(3000)]
    path = tmp_path / "short.dump"
    write_dump(path, frames)
    every = list(velhist.frames(path))
    assert [f.timestep for f in every] == list(range(3000))
    assert all(np.array_equal(bits(f.velocities), bits(v)) for f, (_, v) in zip(every, frames))
    for leave_after in (0, 1, 2, 7, 100, 2999):
        stream = velhist.frames(path)
        for k, frame in zip(range(leave_after), stream):
            assert frame.timestep == k
        if leave_after % 2:
            stream.close()
        else:
            del stream
            gc.collect()
    for index in (0, 1, 1500, -1, -3000):
        assert velhist.read(path, frame=index).timestep == list(range(3000))[index]


def test_frames_from_several_threads(tmp_path):
    path = tmp_path / "frames.dump"
    frames = relaxing_frames(5, count=40, atoms=50)
    write_dump(path, frames)
    results, failures = {}, []

    def run(k):
        try:
            results[k] = [f.timestep for f in velhist.frames(path)]
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert all(r == [step for step, _ in frames] for r in results.values())


def velrelax_on(tmp_path, path, options):
    out = tmp_path / "velrelax.json"
    run = subprocess.run([program("velrelax"), *options, "--json=" + str(out), str(path)], check=True,
                         capture_output=True, text=True)
    with open(out) as f:
        return run.stdout, json.load(f)


# file, relax()'s options, velrelax's. The equipartition columns are of
# the velocities as read, a species by type and mass where velrelax's
# reading has the types: asked for (--type, --mass-weighted), or given by the
# file whether asked or not (a mass column, GSD, extended XYZ); else one
# species of every atom.
RELAX_FILES = [
    ("lammps/lj2d-melt.dump.gz", {"scale": 1000}, ["--scale=1000"]),
    ("lammps/real.dump", {"scale": 1e4, "mass": 1.008}, ["--scale=10000", "--mass=1.008"]),
    ("lammps/mix2d.dump.zst", {"scale": 1000, "mass_weighted": True, "masses": {1: 1, 2: 4}, "reference_mass": 1},
     ["--scale=1000", "--mass-weighted", "--masses=1:1,2:4", "--reference-mass=1"]),
    ("lammps/mix2d.dump.zst", {"scale": 1000, "types": [2], "units": "lj"},
     ["--scale=1000", "--type=2", "--units=lj"]),
    ("lammps/mix2d.dump.zst", {"scale": 1000, "masses": {1: 1, 2: 4}}, ["--scale=1000", "--masses=1:1,2:4"]),
    ("lammps/lj3d-mix-none.dump.gz", {"scale": 1000}, ["--scale=1000"]),
    ("hoomd/gas.gsd", {"scale": 1000}, ["--scale=1000"]),
    ("numpy/species.csv", {"scale": 1000}, ["--scale=1000"]),
    ("ase/masses.extxyz", {"scale": 1000}, ["--scale=1000"]),
    ("gromacs/frames.gro", {"scale": 1000}, ["--scale=1000"]),
    ("gromacs/frames.gro", {"scale": 1000, "types": ["AR"]}, ["--scale=1000", "--type=AR"]),
    ("gromacs/md.trr", {"scale": 1000, "units": "gromacs", "mass": 39.948},
     ["--scale=1000", "--units=gromacs", "--mass=39.948"]),
]


@pytest.mark.parametrize("name,options,theirs", RELAX_FILES, ids=["%s %s" % (r[0], r[2]) for r in RELAX_FILES])
def test_relax_of_a_path_equals_velrelax(tmp_path, name, options, theirs):
    table, summary = velhist.relax(fixture(name), **options)
    stdout, json_out = velrelax_on(tmp_path, fixture(name), theirs)
    assert_equal_to_velrelax(table, summary, stdout, json_out)


@pytest.mark.xfail(strict=True, reason="the readers do not tell the sink that a dump's types came from its element "
                   "column, which velconv's reading takes unasked and a type column not")
def test_relax_of_a_dump_of_elements_alone_equals_velrelax(tmp_path):
    rng = np.random.default_rng(11)
    path = tmp_path / "elements.dump"
    with open(path, "w") as out:
        for step in range(3):
            out.write("ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n40\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n-0.5 0.5\n"
                      "ITEM: ATOMS id element vx vy\n" % (100 * step))
            for i in range(40):
                element, sigma = ("Ar", 0.1) if i < 20 else ("He", 0.3)
                out.write("%d %s %.6f %.6f\n" % (i + 1, element, rng.normal(0, sigma), rng.normal(0, sigma)))
    table, summary = velhist.relax(path, scale=1000)
    stdout, json_out = velrelax_on(tmp_path, path, ["--scale=1000"])
    assert_equal_to_velrelax(table, summary, stdout, json_out)


def test_relax_many_of_paths_equals_relax(tmp_path):
    paths = []
    for seed in range(3):
        path = tmp_path / ("replica%d.dump" % seed)
        write_dump(path, relaxing_frames(seed, count=20, atoms=120))
        paths.append(str(path))
    table, summaries = velhist.relax_many(paths, workers=2, scale=1000)
    for path in paths:
        ours = table[table["path"] == path].drop(columns="path").reset_index(drop=True)
        theirs, summary = velhist.relax(path, scale=1000)
        assert ours.equals(theirs)
        assert repr(summaries[path]) == repr(summary)


def test_two_files_at_once_in_one_thread(tmp_path):
    # Each reading has its own open input: two files' frames taken in turn
    # by one thread, short or long, each whole and in its order.
    short, long_a, long_b = tmp_path / "short.dump", tmp_path / "a.dump", tmp_path / "b.dump"
    write_dump(short, relaxing_frames(1, count=2, atoms=5))
    for path, seed in ((long_a, 2), (long_b, 3)):
        write_dump(path, relaxing_frames(seed, count=40, atoms=5))
    pairs = list(zip(velhist.frames(short), velhist.frames(long_a)))
    assert [(a.timestep, b.timestep) for a, b in pairs] == [(0, 0), (100, 100)]
    pairs = list(zip(velhist.frames(long_a), velhist.frames(long_b)))
    alone_a, alone_b = list(velhist.frames(long_a)), list(velhist.frames(long_b))
    assert len(pairs) == 40
    for (a, b), one, other in zip(pairs, alone_a, alone_b):
        assert (a.timestep, b.timestep) == (one.timestep, other.timestep)
        assert np.array_equal(a.velocities, one.velocities) and np.array_equal(b.velocities, other.velocities)
    assert not np.array_equal(alone_a[-1].velocities, alone_b[-1].velocities)
