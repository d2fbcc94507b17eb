"""`qxt-monitor run`: the command, the loop over spills, their sources, decoding, signals, heartbeat."""
