"""A PostgreSQL server of the tests' own: Debian's initdb and pg_ctl, in a temporary folder, on a
free port of 127.0.0.1, with a password made up for it and kept in a passfile (PGPASSFILE).

PostgreSQL will not run as root: as root, the server runs as the postgres user that Debian's
package makes, in a folder handed to it.
"""

import glob
import os
import secrets
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

USER = "qxt"


def _server_tools():
    folders = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda path: int(Path(path).parent.name))
    for folder in reversed(folders):
        if (Path(folder) / "pg_ctl").exists() and (Path(folder) / "initdb").exists():
            return Path(folder)
    return None


def _server_environment():
    """The environment of the server's tools: without the sanitizer runtimes that the sanitizer
    build preloads into the tests' processes (the server is not ours to check, and initdb
    hangs with them)."""
    return {name: value for name, value in os.environ.items()
            if name != "LD_PRELOAD" and not name.endswith("SAN_OPTIONS") and name != "PYTHONMALLOC"}


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PostgresServer:
    """Start with start(), end with stop(); database(name) makes a fresh database and gives its address."""

    def __init__(self):
        self.tools = _server_tools()
        self.folder = None
        self.port = None
        self.passfile = None
        self._as_server = []
        self._count = 0

    @property
    def available(self):
        return self.tools is not None and (os.geteuid() != 0 or shutil.which("runuser") is not None)

    def _run(self, *command):
        return subprocess.run([*self._as_server, *map(str, command)], capture_output=True, text=True,
                              check=False, timeout=120, env=_server_environment())

    def start(self):
        self.folder = Path(tempfile.mkdtemp(prefix="qxt-postgres-"))
        password = secrets.token_urlsafe(24)
        password_file = self.folder / "password"
        password_file.write_text(password + "\n")
        if os.geteuid() == 0:
            self._as_server = ["runuser", "-u", "postgres", "--"]
            shutil.chown(self.folder, "postgres")
            shutil.chown(password_file, "postgres")
        os.chmod(password_file, 0o600)
        data = self.folder / "data"
        made = self._run(self.tools / "initdb", "-D", data, "-U", USER, "--pwfile", password_file,
                         "-A", "scram-sha-256", "--no-sync", "-E", "UTF8", "--locale", "C")
        assert made.returncode == 0, made.stderr
        password_file.unlink()
        self.port = _free_port()
        options = (f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.folder} -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200")
        started = self._run(self.tools / "pg_ctl", "-D", data, "-o", options, "-l", self.folder / "server.log",
                            "-w", "-t", "60", "start")
        assert started.returncode == 0, started.stdout + started.stderr + self.log()
        # The clients' passfile is theirs alone (libpq ignores one that others may read).
        handle, passfile = tempfile.mkstemp(prefix="qxt-pgpass-")
        with os.fdopen(handle, "w") as stream:
            stream.write(f"127.0.0.1:{self.port}:*:{USER}:{password}\n")
        self.passfile = passfile
        return self

    def log(self):
        try:
            return (self.folder / "server.log").read_text()
        except OSError:
            return ""

    def address(self, database):
        return f"postgresql://{USER}@127.0.0.1:{self.port}/{database}"

    def database(self, prefix="registry"):
        """A new, empty database; returns its address (without a password: it is in the passfile)."""
        # pylint: disable=import-outside-toplevel
        import psycopg2
        from psycopg2 import sql
        self._count += 1
        name = f"{prefix}_{self._count}"
        connection = psycopg2.connect(self.address("postgres"), passfile=self.passfile)
        try:
            connection.autocommit = True
            with connection.cursor() as cursor:
                cursor.execute(sql.SQL("CREATE DATABASE {}").format(sql.Identifier(name)))
        finally:
            connection.close()
        return self.address(name)

    def stop(self):
        if self.folder is None:
            return
        self._run(self.tools / "pg_ctl", "-D", self.folder / "data", "-m", "immediate", "-w", "stop")
        shutil.rmtree(self.folder, ignore_errors=True)
        if self.passfile is not None:
            Path(self.passfile).unlink(missing_ok=True)
        self.folder = None


def postgres_server_fixture():
    """The session's server (pytest fixture `postgres_server`); skips where PostgreSQL is not
    installed. Clients find its password through PGPASSFILE, set for the session."""
    # pylint: disable=import-outside-toplevel
    import pytest
    server = PostgresServer()
    if not server.available:
        pytest.skip("no PostgreSQL server here (scripts/bootstrap.sh --tests installs it)")
    server.start()
    previous = os.environ.get("PGPASSFILE")
    os.environ["PGPASSFILE"] = server.passfile
    try:
        yield server
    finally:
        if previous is None:
            os.environ.pop("PGPASSFILE", None)
        else:
            os.environ["PGPASSFILE"] = previous
        server.stop()
