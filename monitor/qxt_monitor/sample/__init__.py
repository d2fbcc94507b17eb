"""Synthetic runs: the spill generator and the detector faults it can inject."""
