"""What the web server of `--serve` may give, and to whom.

The regular files inside one folder, and nothing reached through a link that leads out
of it; to requests whose Host header names the served address (an IP literal, or one of
the accepted names), so that a page of another site cannot read the monitor by rebinding
its own name to this address. Apart from the server, so that it can be tested alone.
"""

import ipaddress
import os
import stat
import urllib.parse

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".csv": "text/csv; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".txt": "text/plain; charset=utf-8",
}


def host_name_of(header):
    """The host part of a Host header value, lower case, without port or trailing dot."""
    value = header.strip().lower()
    if value.startswith("["):
        end = value.find("]")
        return value[1:end] if end > 0 else value
    name, _, port = value.rpartition(":")
    if name and port.isdigit():
        value = name
    return value.rstrip(".")


def is_ip_literal(name):
    try:
        ipaddress.ip_address(name)
    except ValueError:
        return False
    return True


class HostCheck:
    """Accepts the Host headers that name the served address.

    An IP literal is always accepted: a page can only send one when its own origin is that
    address, so DNS rebinding cannot produce it. Names are accepted only from the list
    (localhost, and the machine's own names when serving beyond the loopback interface).
    """

    def __init__(self, names):
        self.names = {name.lower().rstrip(".") for name in names}

    def allows(self, header):
        if header is None:
            return True      # HTTP/1.0 clients; browsers always send one
        name = host_name_of(header)
        return is_ip_literal(name) or name in self.names


class StaticFolder:
    """Maps request targets to the regular files inside one folder."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def resolve(self, target):
        """The file for a request target, or None when there is none to serve."""
        path, _, _ = target.partition("?")
        if not path.startswith("/"):
            return None
        try:
            relative = urllib.parse.unquote(path, errors="strict")
        except UnicodeDecodeError:
            return None
        parts = [part for part in relative.split("/") if part]
        if any(part in (".", "..") or "\0" in part for part in parts):
            return None
        if not parts:
            parts = ["index.html"]
        candidate = os.path.join(self.root, *parts)
        try:
            linked = any(stat.S_ISLNK(os.lstat(os.path.join(self.root, *parts[:depth])).st_mode)
                         for depth in range(1, len(parts) + 1))
        except (OSError, ValueError):
            return None
        if linked:
            # Links are followed only as far as the folder: nothing outside it is served.
            candidate = os.path.realpath(candidate)
            if os.path.commonpath([candidate, self.root]) != self.root:
                return None
        return candidate if os.path.isfile(candidate) else None
