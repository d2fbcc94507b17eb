"""The reducer's canvases as documents: JSROOT JSON, canvas sets, histograms, summary figures."""
