"""`qxt-monitor compare`: one finished run checked against another, its canvases and its page."""
