"""The QXT monitoring job: feeds spills to the QXT reducer and publishes its canvases."""

__version__ = "1.1.0"
