"""The Python package against the programs: verdict() equals velhist's --json
on velconv's file of the same velocities, field by field and to the bit, and
figure() equals velhist's --figure."""

import gzip
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import velhist

BUILD = os.environ.get("VELHIST_BUILD", "")
SOURCE = os.environ.get("VELHIST_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

# Fields that name the file and what its sidecar says of the file: verdict()
# has no file, so they are null.
FILE_FIELDS = ("file", "velocity_unit", "source")


def program(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        pytest.skip("no %s in the build folder %r (VELHIST_BUILD)" % (name, BUILD))
    return path


def dump_text(path):
    if path.endswith(".gz"):
        with gzip.open(path, "rt") as f:
            return f.read()
    if path.endswith(".zst"):
        if shutil.which("zstd") is None:
            pytest.skip("no zstd to decompress " + path)
        return subprocess.run(["zstd", "-dc", path], check=True, capture_output=True, text=True).stdout
    with open(path) as f:
        return f.read()


def last_frame(path):
    """vx, vy and type of the last frame of a LAMMPS text dump, as numpy
    parses them (velconv's default frame)."""
    lines = dump_text(path).splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("ITEM: TIMESTEP")]
    frame = lines[starts[-1]:]
    count = int(frame[frame.index("ITEM: NUMBER OF ATOMS") + 1])
    header = next(i for i, line in enumerate(frame) if line.startswith("ITEM: ATOMS"))
    columns = frame[header].split()[2:]
    rows = np.array([line.split() for line in frame[header + 1:header + 1 + count]])
    velocities = rows[:, [columns.index("vx"), columns.index("vy")]].astype(np.float64)
    return velocities, rows[:, columns.index("type")]


def velhist_json(tmp_path, dump, velconv_options, velhist_options=()):
    records = tmp_path / "frame.vel"
    subprocess.run([program("velconv"), *velconv_options, "-o", str(records), dump], check=True,
                   capture_output=True)
    out = tmp_path / "velhist.json"
    with open(os.devnull) as nothing:
        subprocess.run([program("velhist"), "--input=" + str(records), "--display=none", "--quiet",
                        "--json=" + str(out), *velhist_options], stdin=nothing, check=True, capture_output=True)
    with open(out) as f:
        return json.load(f)


def same(a, b):
    """Equal to the bit: floats by their bits (a NaN equals a NaN), the rest
    by ==, and no int passes for a float or back."""
    if isinstance(a, float) or isinstance(b, float):
        return type(a) is type(b) and (a == b or (math.isnan(a) and math.isnan(b))) and \
            math.copysign(1, a) == math.copysign(1, b)
    return type(a) is type(b) and a == b


def assert_equal_to_velhist(ours, theirs):
    assert list(ours.keys()) == list(theirs.keys())
    for field in FILE_FIELDS:
        assert ours[field] is None
    differing = {k: (ours[k], theirs[k]) for k in ours if k not in FILE_FIELDS and not same(ours[k], theirs[k])}
    assert differing == {}


FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "lammps")
SAMPLES = os.path.join(SOURCE, "samples")

# dump, scale, masses by type (None: not weighted), reference mass
CASES = [
    ("lj2d.dump.gz", 1000.0, None, None),
    ("lj2d.dump.gz", 1.0, None, None),  # few quanta a component: the rounding matters
    ("lj2d-frames.dump.gz", 256.0, None, None),
    ("metal2d.dump", 10.0, None, None),
    ("mix2d.dump.zst", 1000.0, {"1": 1.0, "2": 4.0}, None),
    ("mix2d.dump.zst", 1000.0, {"1": 1.0, "2": 4.0}, 4.0),
    ("mix2d.dump.zst", 3000.0, {"1": 2.5, "2": 7.0}, None),
]


def dump_path(name):
    for folder in (SAMPLES, FIXTURES):
        if os.path.exists(os.path.join(folder, name)):
            return os.path.join(folder, name)
    raise FileNotFoundError(name)


@pytest.mark.parametrize("name,scale,masses,reference", CASES)
def test_verdict_equals_velhist_json(tmp_path, name, scale, masses, reference):
    dump = dump_path(name)
    velocities, types = last_frame(dump)
    options = ["--scale=%r" % scale]
    mass_array = None
    if masses is not None:
        options += ["--mass-weighted", "--masses=" + ",".join("%s:%r" % kv for kv in masses.items())]
        mass_array = np.array([masses[t] for t in types])
    if reference is not None:
        options.append("--reference-mass=%r" % reference)
    theirs = velhist_json(tmp_path, dump, options)
    ours = velhist.verdict(velocities, scale=scale, masses=mass_array, reference_mass=reference)
    assert theirs["sample_count"] == len(velocities)
    assert_equal_to_velhist(ours, theirs)


def test_one_quantum_tells(tmp_path):
    # The equality above is of the very records: a component one quantum
    # off is another energy sum.
    dump = dump_path("lj2d.dump.gz")
    velocities, _ = last_frame(dump)
    theirs = velhist_json(tmp_path, dump, ["--scale=1.0"])
    velocities[0, 0] += 1 / 65536
    ours = velhist.verdict(velocities, scale=1.0)
    assert ours["sample_count"] == theirs["sample_count"]
    assert not same(ours["energy_sum"], theirs["energy_sum"])


def test_three_columns_judge_vx_and_vy(tmp_path):
    velocities, _ = last_frame(dump_path("lj2d.dump.gz"))
    third = np.column_stack([velocities, np.full(len(velocities), 1e6)])
    assert velhist.verdict(third, scale=1000) == velhist.verdict(velocities, scale=1000)
    # A view with strides of its own is read as it stands, and one whose
    # strides are no whole doubles (a field of packed records) as well.
    assert velhist.verdict(third[:, :2], scale=1000) == velhist.verdict(velocities, scale=1000)
    packed = np.zeros(len(velocities), dtype=[("type", "i1"), ("v", "f8", (2,))])
    packed["v"] = velocities
    assert packed["v"].strides[0] % 8 != 0
    assert velhist.verdict(packed["v"], scale=1000) == velhist.verdict(velocities, scale=1000)


BAD = [
    (np.zeros((0, 2)), {}, ValueError, "no velocity to judge"),
    (np.zeros((5, 2)), {}, ValueError, "all samples are at rest"),
    (np.array([[1.0, 2.0], [0.5, np.nan]]), {}, ValueError, r"velocities\[1, 1\] is NaN"),
    (np.array([[np.inf, 2.0]]), {}, ValueError, r"velocities\[0, 0\] is an infinity"),
    (np.array([[1.0, 40000.0]]), {}, ValueError, "does not fit at scale 1"),
    (np.array([[1.0, 1.0]]), {"scale": 40000.0}, ValueError, "does not fit at scale 40000"),
    (np.array([[1.0, 1.0]]), {"scale": 0.0}, ValueError, "scale must be a finite number above 0"),
    (np.array([[1.0, 1.0]]), {"scale": float("nan")}, ValueError, "scale must be a finite number above 0"),
    (np.zeros((4, 4)), {}, ValueError, r"shape \(N, 2\) or \(N, 3\)"),
    (np.ones((2, 2)), {"masses": [1.0]}, ValueError, "masses has 1 entries for 2 velocities"),
    (np.ones((2, 2)), {"masses": [1.0, -1.0]}, ValueError, r"masses\[1\] = -1 is no mass above 0"),
    (np.ones((2, 2)), {"reference_mass": 1.0}, ValueError, "reference_mass needs masses"),
    (np.ones((2, 2)), {"masses": [1.0, 1.0], "reference_mass": 0.0}, ValueError, "reference_mass must be"),
]


@pytest.mark.parametrize("velocities,options,error,message", BAD)
def test_bad_input_raises(velocities, options, error, message):
    with pytest.raises(error, match=message):
        velhist.verdict(velocities, **options)
    # The interpreter goes on, and so does the module.
    assert velhist.verdict(np.array([[1.0, 0.0], [0.0, 2.0]]))["sample_count"] == 2


def test_figure_equals_velhists(tmp_path):
    dump = dump_path("lj2d.dump.gz")
    records = tmp_path / "frame.vel"
    subprocess.run([program("velconv"), "--scale=1000", "-o", str(records), dump], check=True, capture_output=True)
    # The sidecar names the velocity unit, which the figure's labels show,
    # and the frames taken: without them velhist, as figure(), knows the scale
    # and no unit. Its equipartition, which figure() judges too, stays.
    sidecar_path = str(records) + ".json"
    with open(sidecar_path) as f:
        sidecar = json.load(f)
    kept = {"scale": sidecar["scale"], "file": sidecar["file"],
            "source": {"equipartition": sidecar["source"]["equipartition"]}}
    with open(sidecar_path, "w") as f:
        json.dump(kept, f)
    with open(os.devnull) as nothing:
        subprocess.run([program("velhist"), "--input=" + str(records), "--display=none", "--quiet", "--scale=1000",
                        "--figure=" + str(tmp_path / "velhist.svg")], stdin=nothing, check=True,
                       capture_output=True)
    velocities, _ = last_frame(dump)
    result = velhist.figure(velocities, tmp_path / "ours.svg", scale=1000)
    theirs = (tmp_path / "velhist.svg").read_bytes()
    assert theirs.startswith(b"<?xml") and b"<svg" in theirs
    assert (tmp_path / "ours.svg").read_bytes() == theirs
    # From a verdict, without judging again, and from one that went through
    # pickle (to another process, say).
    velhist.figure(result, tmp_path / "again.svg")
    assert (tmp_path / "again.svg").read_bytes() == theirs
    import pickle
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and (copy.counts == result.counts).all()
    velhist.figure(copy, tmp_path / "pickled.svg")
    assert (tmp_path / "pickled.svg").read_bytes() == theirs


@pytest.mark.parametrize("kind,size,magic", [
    ("png", None, b"\x89PNG\r\n\x1a\n"),
    ("png", (400, 300), b"\x89PNG\r\n\x1a\n"),
    ("pdf", None, b"%PDF-"),
])
def test_figure_kinds(tmp_path, kind, size, magic):
    velocities, _ = last_frame(dump_path("lj2d.dump.gz"))
    path = tmp_path / ("fig." + kind)
    velhist.figure(velocities, path, scale=1000, size=size)
    data = path.read_bytes()
    assert data.startswith(magic)
    if kind == "png" and size is not None:
        # The IHDR chunk's width and height.
        assert (int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")) == size


@pytest.mark.parametrize("path,size,error,message", [
    ("fig.eps", None, ValueError, "none of the extensions"),
    ("nowhere/fig.svg", None, OSError, "cannot write .*nowhere/fig.svg"),
    ("fig.svg", (0.5, 3), ValueError, "size must be"),
])
def test_figure_errors(tmp_path, path, size, error, message):
    velocities = np.random.default_rng(7).normal(size=(1000, 2))
    with pytest.raises(error, match=message):
        velhist.figure(velocities, tmp_path / path, scale=100, size=size)
    assert os.listdir(tmp_path) == []


def test_no_signal_disposition_of_velhists_in_the_host(tmp_path):
    # The signals the process catches and ignores, by the kernel's account
    # (Python's signal module sees only its own), before the import and after
    # a verdict, a failing verdict, a figure, a file read on the readers'
    # thread and one that cannot be read.
    script = """
import sys
def masks():
    fields = dict(line.split(":\\t") for line in open("/proc/self/status").read().splitlines() if ":\\t" in line)
    return fields["SigCgt"].strip(), fields["SigIgn"].strip(), fields["SigBlk"].strip()
# The C library catches one signal of its own once a second thread has run
# (for set*id across threads): the baseline is taken after a thread.
import threading
thread = threading.Thread(target=lambda: None)
thread.start()
thread.join()
before = masks()
import numpy as np, velhist
velhist.figure(np.random.default_rng(3).normal(size=(2000, 2)), sys.argv[1], scale=100)
try:
    velhist.verdict(np.zeros((3, 2)))
except ValueError:
    pass
velhist.relax(sys.argv[2], scale=1e4)
try:
    velhist.read(sys.argv[1] + ".missing")
except OSError:
    pass
print(before == masks(), before, masks())
"""
    dump = os.path.join(SOURCE, "tests", "fixtures", "lammps", "real.dump")
    run = subprocess.run([sys.executable, "-c", script, str(tmp_path / "fig.svg"), dump], capture_output=True,
                         text=True, check=True)
    assert run.stdout.startswith("True"), run.stdout
    assert (tmp_path / "fig.svg").stat().st_size > 0


def test_threads_get_the_serial_results(tmp_path):
    # Calls from many Python threads at once (more than cores), verdicts and
    # figures mixed: each gets what it gets alone.
    import threading

    rng = np.random.default_rng(11)
    inputs = [rng.normal(size=(3000 + 100 * k, 2)) * (1 + k % 3) for k in range(8)]
    alone = [velhist.verdict(v, scale=300) for v in inputs]
    got = [[None] * 8 for _ in range(16)]
    failures = []

    def work(t):
        try:
            for k in range(8):
                j = (k + t) % 8
                got[t][j] = velhist.verdict(inputs[j], scale=300)
                if (k + t) % 5 == 0:
                    velhist.figure(got[t][j], tmp_path / ("t%d-%d.svg" % (t, j)))
        except Exception as error:  # reported below, not lost in the thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []
    assert all(got[t][j] == alone[j] for t in range(16) for j in range(8))


# x87 precision control 53 bits (bits 8-9 = 10), round to nearest, masked;
# MXCSR with flush-to-zero (bit 15) and denormals-are-zero (bit 6).
HOST_STATES = [
    ("x87 precision 53 bits", 0x027F, 0x1F80),
    ("x87 precision 24 bits", 0x007F, 0x1F80),
    ("flush to zero", 0x037F, 0x1F80 | 0x8000 | 0x0040),
    ("round toward zero", 0x0F7F, 0x1F80 | 0x6000),
]


@pytest.mark.parametrize("what,x87,mxcsr", HOST_STATES)
def test_host_floating_point_state_changes_nothing(what, x87, mxcsr):
    fpstate = pytest.importorskip("_fpstate")
    # Speeds near the smallest quanta, where subnormal-free and lowered
    # precisions would round otherwise.
    rng = np.random.default_rng(5)
    velocities = rng.normal(size=(20000, 2)) * 0.01
    expected = velhist.verdict(velocities, scale=1000)
    # A file's numbers, parsed on the reader's thread, which starts with the
    # host's state.
    dump = os.path.join(SOURCE, "tests", "fixtures", "lammps", "real.dump")
    expected_read = velhist.read(dump, frame=0, mass_weighted=True, masses={1: 3.0}, reference_mass=7.0)
    before = fpstate.get()
    fpstate.set(x87, mxcsr)
    try:
        got = velhist.verdict(velocities, scale=1000)
        got_read = velhist.read(dump, frame=0, mass_weighted=True, masses={1: 3.0}, reference_mass=7.0)
        after = fpstate.get()
    finally:
        fpstate.set(*before)
    assert np.array_equal(got_read.velocities.view(np.int64), expected_read.velocities.view(np.int64))
    # The control bits as the host set them (the flags below them are sticky
    # and any arithmetic sets them).
    assert (after[0], after[1] & ~0x3F) == (x87, mxcsr)
    assert {k: (got[k], expected[k]) for k in got if not same(got[k], expected[k])} == {}
