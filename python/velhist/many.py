"""relax() over many trajectories at once (replicas, a parameter sweep), on a
dask.distributed cluster or a pool of local processes."""

import os as _os

__all__ = ["relax_many"]


def _key(item, index):
    """The path column's value: a path as given, else the trajectory's place
    in the list (frames held in memory)."""
    if isinstance(item, (str, bytes, _os.PathLike)):
        return _os.fsdecode(item)
    return index


def _relax_one(item, options):
    # Imported here: a worker process imports the package by name, as the
    # pickled reference to this function names it.
    from . import relax

    return relax(item, **options)


def _note(error, key):
    if hasattr(error, "add_note"):
        error.add_note("in relax_many, of %r" % (key,))
    return error


def _results(keys, futures):
    """Each future's result in order; the first failure raised naming its trajectory."""
    results = []
    for key, future in zip(keys, futures):
        try:
            results.append(future.result())
        except Exception as error:
            raise _note(error, key)
    return results


def relax_many(paths, client=None, workers=None, **options):
    """relax() of each trajectory, in parallel: on the dask.distributed
    Client given (each trajectory a task; the workers must be able to import
    velhist and read the paths), else on a pool of local processes (workers
    of them, os.cpu_count() where None). paths: files as relax() takes them,
    or lists of frames held in memory. options: relax()'s, the same for each.

    Returns (table, summaries): one DataFrame of every trajectory's rows
    with a path column first (the path, or the list's index of frames held
    in memory), in the order given; and a dict of each one's summary by the
    same key. A trajectory that fails raises relax()'s exception, with a
    note naming it.
    """
    import pandas

    items = list(paths)
    keys = [_key(item, index) for index, item in enumerate(items)]
    if len(set(keys)) != len(keys):
        raise ValueError("relax_many: a path is given twice")
    results = []
    if not items:
        pass
    elif client is not None:
        futures = client.map(_relax_one, items, [options] * len(items), pure=False)
        try:
            results = _results(keys, futures)
        finally:
            client.cancel(futures)
    else:
        import concurrent.futures
        import multiprocessing

        # Processes started afresh rather than forked: the caller may hold
        # threads (a frames() reader among them) that a fork would copy
        # stopped in the middle of what they were doing.
        count = min(len(items), workers or _os.cpu_count() or 1)
        context = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=count, mp_context=context) as pool:
            futures = [pool.submit(_relax_one, item, options) for item in items]
            try:
                results = _results(keys, futures)
            finally:
                for future in futures:
                    future.cancel()
    tables = []
    summaries = {}
    for key, (table, summary) in zip(keys, results):
        table = table.copy()
        table.insert(0, "path", key)
        tables.append(table)
        summaries[key] = summary
    if tables:
        combined = pandas.concat(tables, ignore_index=True)
        combined.attrs["units"] = results[0][0].attrs.get("units")
    else:
        combined = pandas.DataFrame(columns=["path", "frame", "timestep", "time", "n", "temperature",
                                             "ks_distance", "ks_p", "chi_square_p", "equilibrium"])
    return combined, summaries
