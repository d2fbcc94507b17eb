"""What differs between the registry's database back ends, and nothing else.

The schema and the queries are the same for every back end (statements.py); a back end
says how to connect, fills in the few schema words that differ, turns the driver's errors
into one-line RegistryErrors, and takes the registry's write lock, under which a recorder
copies its bundle and commits its row (one writer at a time; readers never wait).

SqliteBackend: a registry folder holding registry.sqlite (Python's sqlite3, WAL mode, foreign
keys on) beside the bundles.
"""

import os
import sqlite3
from contextlib import contextmanager
from pathlib import Path

DATABASE_NAME = "registry.sqlite"
BUNDLES_FOLDER = "bundles"
BUSY_TIMEOUT_SECONDS = 60


class RegistryError(RuntimeError):
    """A registry that cannot be used as asked; the message is one line a user can act on."""


class RegistryUnwritable(RegistryError):
    """The registry cannot be written: a read-only or full file system, no permission."""


class SchemaTooNew(RegistryError):
    """The database was written by a newer qxt-monitor."""


class SqliteBackend:
    """A registry in a folder: registry.sqlite and bundles/."""

    name = "sqlite"
    schema_words = {
        "id_column": "INTEGER PRIMARY KEY",
        "big_integer": "INTEGER",
        "real": "REAL",
        "catalog": "sqlite_master",
        "catalog_table_name": "type = 'table' AND name",
    }
    # sqlite3 takes `?` as the statements are written.
    parameter_mark = "?"

    def __init__(self, folder, bundles=None):
        self.folder = Path(folder)
        self.database = self.folder / DATABASE_NAME
        self.bundles = Path(bundles) if bundles is not None else self.folder / BUNDLES_FOLDER

    def __str__(self):
        return str(self.folder)

    def sql(self, statement):
        """A statement of statements.py as this back end's driver takes it."""
        return statement

    def exists(self):
        return self.database.is_file()

    def connect(self, writable):
        """A connection in autocommit mode (transactions are explicit); raises RegistryError.

        A read-only connection never creates or changes anything: on a read-only file system
        the database is opened as immutable, since no one can be writing it there.
        """
        if writable:
            self._prepare_folder()
        elif not self.database.is_file():
            raise RegistryError(f"{self.folder} holds no registry (no {DATABASE_NAME})")
        try:
            connection = sqlite3.connect(self._uri(writable), uri=True, isolation_level=None,
                                         timeout=BUSY_TIMEOUT_SECONDS, check_same_thread=False)
        except sqlite3.Error as error:
            raise self.error(error, "open") from error
        try:
            connection.execute("PRAGMA foreign_keys = ON")
            if writable:
                # WAL: readers (the pages, `runs list`) never wait for a recorder, nor it for them;
                # FULL: a committed run survives a power cut, not only a killed process.
                connection.execute("PRAGMA journal_mode = WAL")
                connection.execute("PRAGMA synchronous = FULL")
        except sqlite3.Error as error:
            connection.close()
            raise self.error(error, "open") from error
        return connection

    def _uri(self, writable):
        path = self.database.resolve()
        quoted = "file:" + "/".join(part.replace("%", "%25").replace("?", "%3f").replace("#", "%23")
                                    for part in str(path).split("/"))
        if writable:
            return quoted + "?mode=rwc"
        if _read_only_file_system(self.folder):
            return quoted + "?mode=ro&immutable=1"
        return quoted + "?mode=ro"

    def _prepare_folder(self):
        try:
            self.folder.mkdir(parents=True, exist_ok=True)
            self.bundles.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise RegistryUnwritable(f"cannot create the registry {self.folder}: {_reason(error)}") from error
        if not os.access(self.folder, os.W_OK | os.X_OK) or _read_only_file_system(self.folder):
            raise RegistryUnwritable(f"the registry {self.folder} is not writable"
                                f"{' (read-only file system)' if _read_only_file_system(self.folder) else ''}")

    @contextmanager
    def write_lock(self, connection):
        """The registry's one write transaction at a time: committed when the block ends
        normally, rolled back otherwise. Driver errors pass through (see reason())."""
        connection.execute("BEGIN IMMEDIATE")
        try:
            yield
        except BaseException:
            _roll_back(connection)
            raise
        try:
            connection.execute("COMMIT")
        except sqlite3.Error:
            _roll_back(connection)
            raise

    def reason(self, error):
        """What a driver error means, in a few words a user can act on."""
        text = str(error)
        lowered = text.lower()
        if "readonly" in lowered or "read-only" in lowered:
            return f"{self.folder} is not writable ({text})"
        if "disk is full" in lowered or "disk i/o" in lowered:
            return f"{self.folder} cannot be written ({text})"
        if "unable to open" in lowered:
            return f"cannot open {self.database} ({text})"
        if "not a database" in lowered or "malformed" in lowered:
            return f"{self.database} is not a registry database ({text})"
        if "locked" in lowered or "busy" in lowered:
            return f"another writer held {self.folder} for over {BUSY_TIMEOUT_SECONDS} s ({text})"
        return text

    def error(self, error, doing):
        """A one-line RegistryError for a driver error met while `doing` (open, read, write)."""
        return RegistryError(f"cannot {doing} the registry {self.folder}: {self.reason(error)}")

    @staticmethod
    def driver_errors():
        """The exception classes of the driver, for the registry to translate with error()."""
        return (sqlite3.Error,)


def _roll_back(connection):
    try:
        connection.execute("ROLLBACK")
    except sqlite3.Error:
        pass            # no transaction left: a failed COMMIT or statement has ended it


def _read_only_file_system(folder):
    try:
        return bool(os.statvfs(folder).f_flag & os.ST_RDONLY)
    except OSError:
        return False


def _reason(error):
    return error.strerror or str(error)


def backend_for(location, bundles=None):
    """The back end of a registry location (a folder), with its bundles in `bundles` when given
    (by default the registry folder's bundles/)."""
    return SqliteBackend(location, bundles)
