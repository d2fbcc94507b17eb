"""The times the monitor writes: UTC in ISO 8601, with milliseconds and a trailing "Z"."""

from datetime import datetime, timezone


def utc_timestamp(moment=None):
    """UTC time in ISO 8601 with milliseconds and a trailing "Z" (now, or a datetime)."""
    moment = moment or datetime.now(timezone.utc)
    return moment.astimezone(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
