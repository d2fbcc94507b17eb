"""Data quality: the checks, their assessment, the recent window, the reference run and its overlays."""
