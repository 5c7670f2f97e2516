"""relax_many() against relax() trajectory by trajectory: on a dask
LocalCluster of two worker processes and on the local process pool, the
same rows, summaries and order; a failing trajectory raises with its name."""

import math

import numpy as np
import pytest

import velhist
from test_relax import relaxing_frames, write_dump


def trajectories():
    # Replicas of one relaxation and a gas at another temperature, of
    # different lengths and sizes, each a list of (velocities, timestep).
    runs = [relaxing_frames(seed, count=25 + 5 * seed, atoms=200 + 50 * seed) for seed in range(3)]
    runs.append(relaxing_frames(9, count=12, atoms=150, sigma=math.sqrt(2.0)))
    return [[(v, step) for step, v in run] for run in runs]


def as_dumps(runs, folder):
    paths = []
    for k, run in enumerate(runs):
        path = str(folder / ("replica%d.dump" % k))
        write_dump(path, [(step, v) for v, step in run])
        paths.append(path)
    return paths


def assert_equal_to_serial(runs, table, summaries, **options):
    keys = [run if isinstance(run, str) else k for k, run in enumerate(runs)]
    assert list(summaries) == keys
    counts = [len(table[table["path"] == key]) for key in keys]
    assert table["path"].tolist() == [key for key, count in zip(keys, counts) for _ in range(count)]
    for key, run in zip(keys, runs):
        serial_table, serial_summary = velhist.relax(run, **options)
        rows = table[table["path"] == key].drop(columns="path").reset_index(drop=True)
        assert list(rows.columns) == list(serial_table.columns)
        for column in serial_table.columns:
            # Bit for bit: NaN where both are NaN, else the same doubles.
            ours = rows[column].to_numpy()
            theirs = serial_table[column].to_numpy()
            assert ours.dtype == theirs.dtype, column
            if ours.dtype.kind == "f":
                assert np.array_equal(ours.view(np.int64), theirs.view(np.int64)), (key, column)
            else:
                assert (ours == theirs).all(), (key, column)
        assert repr(summaries[key]) == repr(serial_summary)


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian's python3-distributed)")
    # Two worker processes on the loopback, no dashboard; closed whatever the test does.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  host="127.0.0.1") as cluster:
        with distributed.Client(cluster) as c:
            c.wait_for_workers(2)
            yield c


@pytest.mark.parametrize("source", ["dumps", "frames"])
def test_on_a_local_cluster_equals_relax_one_by_one(client, tmp_path, source):
    runs = trajectories()
    if source == "dumps":
        runs = as_dumps(runs, tmp_path)
    table, summaries = velhist.relax_many(runs, client=client, scale=1000)
    assert_equal_to_serial(runs, table, summaries, scale=1000)
    assert len(client.scheduler_info()["workers"]) == 2


@pytest.mark.parametrize("source", ["dumps", "frames"])
def test_on_a_process_pool_equals_relax_one_by_one(tmp_path, source):
    runs = trajectories()
    if source == "dumps":
        runs = as_dumps(runs, tmp_path)
    table, summaries = velhist.relax_many(runs, workers=2, scale=1000, units="lj")
    assert_equal_to_serial(runs, table, summaries, scale=1000, units="lj")


@pytest.mark.parametrize("use_client", [False, True])
def test_a_failing_trajectory_raises_naming_it(request, use_client):
    runs = trajectories()[:2]
    bad = [(v.copy(), step) for v, step in runs[1]]
    bad[3][0][1, 0] = np.nan
    client = request.getfixturevalue("client") if use_client else None
    with pytest.raises(ValueError, match=r"frame 4: velocities\[1, 0\] is NaN") as raised:
        velhist.relax_many([runs[0], bad], client=client, workers=2, scale=1000)
    assert "in relax_many, of 1" in "".join(getattr(raised.value, "__notes__", []))
