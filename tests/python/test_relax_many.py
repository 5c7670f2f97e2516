"""relax_many() against relax() trajectory by trajectory: on a dask
LocalCluster of two worker processes and on the local process pool, the
same rows, summaries and order; a failing trajectory raises with its name."""

import math

import numpy as np
import pytest

import velhist
from test_relax import relaxing_frames


def trajectories():
    # Replicas of one relaxation and a gas at another temperature, of
    # different lengths and sizes, each a list of (velocities, timestep).
    runs = [relaxing_frames(seed, count=25 + 5 * seed, atoms=200 + 50 * seed) for seed in range(3)]
    runs.append(relaxing_frames(9, count=12, atoms=150, sigma=math.sqrt(2.0)))
    return [[(v, step) for step, v in run] for run in runs]


def assert_equal_to_serial(runs, table, summaries, **options):
    assert list(summaries) == list(range(len(runs)))
    assert table["path"].tolist() == [k for k, run in enumerate(runs) for _ in run]
    for k, run in enumerate(runs):
        serial_table, serial_summary = velhist.relax(run, **options)
        rows = table[table["path"] == k].drop(columns="path").reset_index(drop=True)
        assert list(rows.columns) == list(serial_table.columns)
        for column in serial_table.columns:
            # Bit for bit: NaN where both are NaN, else the same doubles.
            ours = rows[column].to_numpy()
            theirs = serial_table[column].to_numpy()
            assert ours.dtype == theirs.dtype, column
            if ours.dtype.kind == "f":
                assert np.array_equal(ours.view(np.int64), theirs.view(np.int64)), (k, column)
            else:
                assert (ours == theirs).all(), (k, column)
        assert repr(summaries[k]) == repr(serial_summary)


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


def test_on_a_local_cluster_equals_relax_one_by_one(client):
    runs = trajectories()
    table, summaries = velhist.relax_many(runs, client=client, scale=1000)
    assert_equal_to_serial(runs, table, summaries, scale=1000)
    assert len(client.scheduler_info()["workers"]) == 2


def test_on_a_process_pool_equals_relax_one_by_one():
    runs = trajectories()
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
