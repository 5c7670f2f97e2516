"""relax() against velrelax: the frames written as a LAMMPS text dump with
numpy (every velocity with 17 digits, so the dump holds the very doubles),
velrelax run on it at the same scale, and its CSV table, JSON rows and
summary compared with relax()'s table and summary, to the bit; the
relaxation picture compared byte for byte."""

import csv
import io
import json
import math
import os
import subprocess

import numpy as np
import pytest

import velhist
from test_velhist import program, same

pandas = pytest.importorskip("pandas")


def write_dump(path, frames, types=None, units=None, times=None):
    """frames: (timestep, velocities) pairs; the velocities' columns are
    written as vx, vy (and vz)."""
    with open(path, "w") as out:
        for k, (timestep, v) in enumerate(frames):
            if units is not None:
                out.write("ITEM: UNITS\n%s\n" % units)
            if times is not None:
                out.write("ITEM: TIME\n%r\n" % times[k])
            out.write("ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n%d\n" % (timestep, len(v)))
            out.write("ITEM: BOX BOUNDS pp pp pp\n0 40\n0 40\n-0.5 0.5\n")
            names = ["vx", "vy", "vz"][:v.shape[1]]
            out.write("ITEM: ATOMS id type %s\n" % " ".join(names))
            for i, row in enumerate(v):
                t = 1 if types is None else types[i]
                out.write("%d %d %s\n" % (i + 1, t, " ".join("%.17g" % c for c in row)))


def relaxing_frames(seed, count=60, atoms=300, columns=2, sigma=1.0):
    """A gas that relaxes: uniform components (no Maxwellian) mixed into
    Gaussian ones less and less from frame to frame, the temperature
    settling as it does."""
    rng = np.random.default_rng(seed)
    frames = []
    for k in range(count):
        weight = math.exp(-k / 6.0)
        uniform = rng.uniform(-math.sqrt(3), math.sqrt(3), size=(atoms, columns))
        gauss = rng.normal(size=(atoms, columns))
        frames.append((100 * k, sigma * (weight * uniform + (1 - weight) * gauss) * (1 + 0.3 * weight)))
    return frames


def velrelax(tmp_path, dump, options):
    out = tmp_path / "velrelax.json"
    run = subprocess.run([program("velrelax"), *options, "--json=" + str(out), str(dump)], check=True,
                         capture_output=True, text=True)
    with open(out) as f:
        return run.stdout, json.load(f), run.stderr


def csv_value(text, column):
    if text == "":
        return None
    if column in ("frame", "n", "timestep"):
        return int(text)
    if column == "equilibrium":
        return {"true": True, "false": False}[text]
    return float(text)  # Python's float() is correctly rounded


def table_value(value, column):
    if column in ("frame", "n", "timestep"):
        return None if value is pandas.NA else int(value)
    if column == "equilibrium":
        return bool(value)
    value = float(value)
    return None if math.isnan(value) else value


def assert_equal_to_velrelax(table, summary, stdout, theirs):
    rows = list(csv.reader(io.StringIO(stdout)))
    assert rows[0] == list(table.columns)
    assert len(rows) - 1 == len(table) == len(theirs["frames"])
    differing = []
    for i, row in enumerate(rows[1:]):
        for column, text in zip(rows[0], row):
            ours = table_value(table[column].iloc[i], column)
            if not same(ours, csv_value(text, column)):
                differing.append(("csv", i, column, ours, text))
            if not same(ours, theirs["frames"][i][column]):
                differing.append(("json", i, column, ours, theirs["frames"][i][column]))
    fields = {k: v for k, v in theirs.items() if k != "frames"}
    assert list(summary.keys()) == list(fields.keys())
    differing += [(k, summary[k], fields[k]) for k in fields if not same(summary[k], fields[k])]
    assert differing == []


def with_zero_frame(frames):
    # A frame of atoms at rest: a row velhist gives no statistics for.
    frames = list(frames)
    frames[3] = (frames[3][0], np.zeros_like(frames[3][1]))
    return frames


# name, frames, scale, relax() options, velrelax's options beyond --scale,
# dump extras (types, units, times)
CASES = [
    ("relaxing", relaxing_frames(1), 1000.0, {}, [], {}),
    ("few quanta", relaxing_frames(2), 1.0, {}, [], {}),
    ("with vz", relaxing_frames(3, columns=3), 500.0, {}, [], {}),
    ("at rest", with_zero_frame(relaxing_frames(4)), 1000.0, {}, [], {}),
    ("times", relaxing_frames(5, count=30), 1000.0, {}, [], {"times": [0.005 * 100 * k for k in range(30)]}),
    ("kelvin", relaxing_frames(6, sigma=3.0), 100.0, {"units": "metal", "mass": 39.948},
     ["--units=metal", "--mass=39.948"], {}),
    ("kelvin, engine dof", relaxing_frames(7, sigma=3.0), 100.0,
     {"units": "metal", "mass": 39.948, "dof": "engine"}, ["--units=metal", "--mass=39.948", "--dof=engine"], {}),
    ("units from the dump", relaxing_frames(8, sigma=0.01), 1e5, {"units": "real", "mass": 1.008},
     ["--mass=1.008"], {"units": "real"}),
    ("one frame", relaxing_frames(9, count=1), 1000.0, {}, [], {}),
]


def mass_weighted_case():
    frames = relaxing_frames(10)
    types = np.array([1 + (i % 3 == 0) for i in range(300)])
    masses = np.where(types == 2, 4.0, 1.0)
    # Velocities as a mixture has them: v ~ 1/sqrt(m).
    frames = [(t, v / np.sqrt(masses)[:, None]) for t, v in frames]
    return ("mass-weighted", frames, 1000.0, {"masses": masses, "reference_mass": 1.0},
            ["--mass-weighted", "--masses=1:1,2:4", "--reference-mass=1", "--units=lj"],
            {"types": types})


CASES.append(mass_weighted_case())


@pytest.mark.parametrize("name,frames,scale,options,theirs_options,extras", CASES, ids=[c[0] for c in CASES])
def test_relax_equals_velrelax(tmp_path, name, frames, scale, options, theirs_options, extras):
    dump = tmp_path / "frames.dump"
    write_dump(dump, frames, **extras)
    stdout, theirs, _ = velrelax(tmp_path, dump, ["--scale=%r" % scale, *theirs_options])
    times = extras.get("times")
    items = [(v, t) if times is None else (v, t, times[k]) for k, (t, v) in enumerate(frames)]
    if name == "mass-weighted":
        options = dict(options, units="lj")
    table, summary = velhist.relax(iter(items), scale=scale, **options)
    assert_equal_to_velrelax(table, summary, stdout, theirs)
    if name == "relaxing":
        # The case is one that relaxes after its first frames, so that the
        # equality covers a summary with an equilibration point.
        assert summary["relaxed"] and summary["equilibrated_from_frame"] > 1


def test_one_quantum_tells(tmp_path):
    frames = relaxing_frames(1)
    dump = tmp_path / "frames.dump"
    write_dump(dump, frames)
    stdout, theirs, _ = velrelax(tmp_path, dump, ["--scale=1.0"])
    frames[5][1][0, 0] += 1 / 65536
    table, summary = velhist.relax([(v, t) for t, v in frames], scale=1.0)
    assert not same(float(table["temperature"].iloc[5]), theirs["frames"][5]["temperature"])
    assert same(float(table["temperature"].iloc[4]), theirs["frames"][4]["temperature"])


def test_bare_arrays_have_no_timesteps():
    frames = relaxing_frames(1, count=10)
    table, summary = velhist.relax([v for _, v in frames], scale=1000)
    assert table["timestep"].isna().all() and list(table["frame"]) == list(range(1, 11))
    assert summary["temperature_slope_per"] == "frame"
    # The rows are the same as with timesteps.
    timed, _ = velhist.relax([(v, t) for t, v in frames], scale=1000)
    assert (table["ks_p"] == timed["ks_p"]).all()


def test_relaxation_in_steps_equals_relax_at_once():
    frames = relaxing_frames(11, count=25)
    run = velhist.Relaxation(scale=1000)
    for k, (t, v) in enumerate(frames):
        run.add(v, t)
        if k == 9:
            ten, _ = velhist.relax([(v, t) for t, v in frames[:10]], scale=1000)
            assert run.table().equals(ten)
    table, summary = run.result()
    whole, whole_summary = velhist.relax([(v, t) for t, v in frames], scale=1000)
    assert table.equals(whole) and summary == whole_summary
    assert run.line().startswith("velrelax: in equilibrium from frame ")


BAD = [
    ([(np.array([[1.0, 2.0], [np.nan, 1.0]]), 0)], {}, ValueError, r"frame 1: velocities\[1, 0\] is NaN"),
    ([np.ones((3, 2)), np.full((3, 2), 40000.0)], {}, ValueError, "frame 2: .* does not fit at scale 1"),
    ([(np.ones((3, 2)), -1)], {}, ValueError, "timestep must be a whole number from 0"),
    ([(np.ones((3, 2)), 1.5)], {}, ValueError, "timestep must be a whole number from 0"),
    ([(np.ones((3, 2)),)], {}, ValueError, "a frame is velocities"),
    ([np.ones((3, 4))], {}, ValueError, r"shape \(N, 2\) or \(N, 3\)"),
    ([np.ones((3, 2))], {"masses": [1.0, 1.0]}, ValueError, "masses has 2 entries for 3 velocities"),
    ([np.ones((3, 2))], {"dof": "all"}, ValueError, "dof must be"),
    ([np.ones((3, 2))], {"units": "furlongs"}, ValueError, "units must be a unit style"),
    ([np.ones((3, 2))], {"mass": -2.0}, ValueError, "mass must be a finite number above 0"),
    ([np.ones((3, 2))], {"scale": 0.0}, ValueError, "scale must be a finite number above 0"),
    ("no such frames.dump", {}, OSError, "no such frames.dump"),
    ([np.ones((3, 2))], {"types": [1]}, TypeError, "velconv's options are for a file"),
    ("frames.dump", {"mass_weighted": True}, ValueError, "mass_weighted needs reference_mass"),
]


@pytest.mark.parametrize("frames,options,error,message", BAD)
def test_bad_frames_raise(frames, options, error, message):
    with pytest.raises(error, match=message):
        velhist.relax(frames, **options)


def test_relaxation_figure_equals_velrelax_picture(tmp_path):
    frames = relaxing_frames(1)
    times = [0.005 * t for t, _ in frames]
    dump = tmp_path / "frames.dump"
    write_dump(dump, frames, times=times)
    velrelax(tmp_path, dump, ["--scale=1000", "--units=lj", "--png=" + str(tmp_path / "velrelax.svg")])
    result = velhist.relax([(v, t, times[k]) for k, (t, v) in enumerate(frames)], scale=1000, units="lj")
    velhist.relaxation_figure(result, tmp_path / "ours.svg")
    theirs = (tmp_path / "velrelax.svg").read_bytes()
    assert b"<svg" in theirs and (tmp_path / "ours.svg").read_bytes() == theirs
    # Of the table alone, and after pickling, the same picture.
    import pickle
    velhist.relaxation_figure(pickle.loads(pickle.dumps(result[0])), tmp_path / "table.svg")
    assert (tmp_path / "table.svg").read_bytes() == theirs
    velhist.relaxation_figure(result, tmp_path / "relax.png", size=(800, 600))
    assert (tmp_path / "relax.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(ValueError, match="none of the extensions"):
        velhist.relaxation_figure(result, tmp_path / "relax.gif")
    with pytest.raises(OSError, match="cannot write"):
        velhist.relaxation_figure(result, tmp_path / "no-such-folder" / "relax.svg")


def test_a_refused_frame_leaves_the_run_as_it_was():
    frames = relaxing_frames(12, count=12)
    run = velhist.Relaxation(scale=1000)
    for t, v in frames[:6]:
        run.add(v, t)
    bad = frames[6][1].copy()
    bad[-1, 1] = np.nan
    with pytest.raises(ValueError, match=r"frame 7: velocities\[299, 1\] is NaN"):
        run.add(bad, frames[6][0])
    assert len(run) == 6
    for t, v in frames[6:]:
        run.add(v, t)
    table, summary = run.result()
    assert table.equals(velhist.relax([(v, t) for t, v in frames], scale=1000)[0])
