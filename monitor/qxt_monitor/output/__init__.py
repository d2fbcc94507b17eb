"""The output folder and its writers, and the pictures drawn of its canvases."""
