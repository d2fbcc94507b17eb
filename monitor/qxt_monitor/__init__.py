"""The QXT monitoring job: feeds spills to the QXT reducer and publishes its canvases."""
