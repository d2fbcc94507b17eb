"""The Dask cluster a reprocessing runs on: a local one of worker processes, or a running one.

A local cluster has one single-threaded worker process per run at a time (a run is one
ordered fold, one core), and its scheduler gives up a task at the first worker lost under
it: the reprocessing retries such a run once itself, on any worker, so that a lost worker
costs one retry whatever scheduler it runs on. A running cluster (`--scheduler`) keeps its
own settings: its scheduler may retry a task on its own before the reprocessing sees the loss.
"""

import logging
import os
from contextlib import contextmanager

CONNECT_SECONDS = 10
_LOCAL_SETTINGS = {
    # A task whose worker died is handed back at once; the reprocessing decides on the retry.
    "distributed.scheduler.allowed-failures": 0,
    # Tasks wait at the scheduler until a worker is free, not in a worker's queue, where a
    # lost worker would take them all along.
    "distributed.scheduler.worker-saturation": 1.0,
}


class ClusterError(RuntimeError):
    """The cluster cannot be started or reached; the message is one line."""


def default_workers():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _quiet_logs(verbose):
    # Dask's own reports (a worker restarted, a task rescheduled) are for -v; the reprocessing
    # says what matters to its user in its own words.
    level = logging.WARNING if verbose else logging.CRITICAL
    for name in ("distributed", "dask"):
        logging.getLogger(name).setLevel(level)
    return level


@contextmanager
def cluster_client(scheduler=None, workers=None, verbose=False):
    """A distributed.Client of a running cluster (scheduler: tcp://HOST:PORT) or of a local
    one of `workers` processes, closed at the end of the block; raises ClusterError."""
    # pylint: disable=import-outside-toplevel
    import dask
    from distributed import Client, LocalCluster
    level = _quiet_logs(verbose)
    if scheduler is not None:
        try:
            client = Client(scheduler, timeout=CONNECT_SECONDS)
        except (OSError, TimeoutError, ValueError) as error:
            raise ClusterError(f"cannot reach the Dask scheduler at {scheduler}: {error}") from error
        try:
            yield client
        finally:
            client.close()
        return
    with dask.config.set(_LOCAL_SETTINGS):
        try:
            # security=True: the scheduler and workers speak TLS with a certificate made for
            # this cluster alone, so another user of the machine who finds the port cannot
            # hand our workers code to run (Dask's plain TCP takes any client that connects).
            cluster = LocalCluster(n_workers=workers or default_workers(), threads_per_worker=1,
                                   processes=True, host="127.0.0.1", scheduler_port=0, security=True,
                                   dashboard_address=None, silence_logs=level,
                                   # The scheduler's own web routes (health, metrics) on a free
                                   # port of this host: two campaigns at once must not collide.
                                   scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
        except (OSError, TimeoutError, RuntimeError) as error:
            raise ClusterError(f"cannot start a local Dask cluster of {workers} workers: {error}") from error
        try:
            client = Client(cluster)
            try:
                yield client
            finally:
                client.close()
        finally:
            cluster.close()


def total_threads(client):
    """The threads of the cluster's workers now (the runs it can take at once)."""
    try:
        return sum(client.nthreads().values())
    except (OSError, TimeoutError):
        return 0
