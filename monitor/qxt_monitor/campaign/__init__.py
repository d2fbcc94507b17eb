"""Reprocessing a campaign of runs on a Dask cluster: `qxt-monitor reprocess` (command.py), the
cluster (cluster.py) and what a worker does for one run (task.py)."""
