"""Profiles on a dask.distributed cluster of two worker processes on 127.0.0.1.

The cluster's result must equal quarn.profile of the concatenated data, and a
partition that fails must fail the run rather than leave a partial profile.
"""

import pytest
from merge_checks import assert_same_profile
from package_data import generate_columns, pandas_frame, write_parquet

import quarn

distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
import quarn.dask  # noqa: E402

COLUMNS = generate_columns(2000)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
    )
    with cluster, distributed.Client(cluster) as connected:
        yield connected


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dataset")
    cuts = [0, 150, 700, 1301, 2000]
    for k in range(len(cuts) - 1):
        part = {name: values[cuts[k] : cuts[k + 1]] for name, values in COLUMNS.items()}
        write_parquet(folder / f"part-{k:02d}.parquet", part)
    return folder


@pytest.fixture(scope="module")
def whole():
    return quarn.profile(pandas_frame(COLUMNS))


def test_partitioned_parquet_equals_the_concatenated_data(client, dataset, whole):
    merged = quarn.dask.profile(str(dataset / "*.parquet"), split_every=2)
    assert_same_profile(merged, whole, COLUMNS)
    assert merged.source_count == 4
    assert len(client.scheduler_info()["workers"]) == 2


def test_dask_dataframe_equals_the_concatenated_data(client, whole):
    frame = dd.from_pandas(pandas_frame(COLUMNS), npartitions=5)
    merged = quarn.profile(frame)
    assert_same_profile(merged, whole, COLUMNS)
    assert (merged.source_count, merged.file_name) == (5, "dask.DataFrame")
    assert quarn.dask.profile(frame, split_every=3, name="events").file_name == "events"


def test_minimal_runs_on_the_workers_too(client, dataset):
    whole = quarn.profile(pandas_frame(COLUMNS), minimal=True)
    frame = dd.from_pandas(pandas_frame(COLUMNS), npartitions=3)
    for merged in (
        quarn.dask.profile(str(dataset / "*.parquet"), minimal=True),
        quarn.profile(frame, minimal=True),
    ):
        assert all(c.kind is None and c.quantiles is None for c in merged.columns)
        assert_same_profile(merged, whole, COLUMNS)


def _broken(frame, partition_info=None):
    if partition_info and partition_info["number"] == 2:
        raise OSError("disk read failed on partition 2")
    return frame


def test_a_failing_partition_fails_the_run(client):
    frame = dd.from_pandas(pandas_frame(COLUMNS), npartitions=4).map_partitions(_broken)
    with pytest.raises(OSError, match="partition 2"):
        quarn.dask.profile(frame)


def test_bad_arguments_are_refused(client):
    with pytest.raises(TypeError, match="Dask DataFrame or file paths"):
        quarn.dask.profile(42)
    with pytest.raises(ValueError, match="split_every"):
        quarn.dask.profile(["a.csv"], split_every=1)
