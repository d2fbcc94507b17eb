"""Serving the output folder on the loopback interface while the run goes on."""

import functools
import http.server
import threading


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # pylint: disable=redefined-builtin
        pass

    def end_headers(self):
        # The page polls status.json and refetches canvases: nothing may come from a cache.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def serve_folder(folder, port):
    """Starts a daemon thread serving folder on 127.0.0.1:port; returns the server.

    Raises OSError when the port is taken. Port 0 picks a free one (server.server_port).
    """
    handler = functools.partial(_QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, name="qxt-monitor-http", daemon=True).start()
    return server
