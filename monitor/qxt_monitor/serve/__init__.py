"""Serving the output folder: the listener, the HTTP server processes, what they may read."""
