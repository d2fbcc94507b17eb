"""What differs between the registry's database back ends, and nothing else.

The schema and the queries are the same for every back end (statements.py); a back end
says how to connect, fills in the few schema words that differ, turns the driver's errors
into one-line RegistryErrors, and takes the registry's write lock, under which a recorder
copies its bundle and commits its row (one writer at a time; readers never wait).

SqliteBackend: a registry folder holding registry.sqlite (Python's sqlite3, WAL mode, foreign
keys on) beside the bundles.
PostgresBackend: a PostgreSQL database (postgresql://...; psycopg2), for a registry that
monitors on several hosts record into, with the bundles in a folder they all reach.
"""

import os
import sqlite3
from contextlib import contextmanager
from pathlib import Path
from urllib.parse import urlsplit, urlunsplit

DATABASE_NAME = "registry.sqlite"
BUNDLES_FOLDER = "bundles"
BUSY_TIMEOUT_SECONDS = 60
BUNDLES_VARIABLE = "QXT_REGISTRY_BUNDLES"
DATABASE_SCHEMES = ("postgresql", "postgres")
CONNECT_TIMEOUT_SECONDS = 10
# The key of the registry's write lock among the database's advisory locks (one registry a database).
_WRITE_LOCK_KEY = 0x51585452_45474953 & 0x7FFFFFFFFFFFFFFF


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

    def write_lock(self, connection):
        """The registry's one write transaction at a time: committed when the block ends
        normally, rolled back otherwise. Driver errors pass through (see reason())."""
        return _write_transaction(connection, "BEGIN IMMEDIATE", self.driver_errors())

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


@contextmanager
def _write_transaction(connection, begin, errors, lock=None):
    """A transaction opened by `begin` (and the statement `lock`, with its parameters): committed
    when the block ends normally, rolled back otherwise."""
    connection.execute(begin)
    try:
        if lock is not None:
            connection.execute(*lock)
        yield
    except BaseException:
        _roll_back(connection, errors)
        raise
    try:
        connection.execute("COMMIT")
    except errors:
        _roll_back(connection, errors)
        raise


def _roll_back(connection, errors):
    try:
        connection.execute("ROLLBACK")
    except errors:
        pass            # no transaction left: a failed COMMIT or statement has ended it


def shown_location(location):
    """A registry location as it may be shown: a database address without its password."""
    text = str(location)
    if not is_database_address(text):
        return text
    parts = urlsplit(text)
    if parts.password is None:
        return text
    user = parts.username or ""
    host = parts.hostname or ""
    if ":" in host:
        host = f"[{host}]"
    port = f":{parts.port}" if parts.port else ""
    return urlunsplit((parts.scheme, f"{user}:***@{host}{port}", parts.path, parts.query, parts.fragment))


def is_database_address(location):
    return str(location).split("://", 1)[0].lower() in DATABASE_SCHEMES and "://" in str(location)


class _Cursor:
    """What the registry reads of a statement's result, as sqlite3 gives it."""

    def __init__(self, cursor):
        self._cursor = cursor

    def fetchall(self):
        return self._cursor.fetchall() if self._cursor.description is not None else []

    def fetchone(self):
        return self._cursor.fetchone() if self._cursor.description is not None else None


class _PostgresConnection:
    """A psycopg2 connection with sqlite3's face: execute() with `?` marks, returning a cursor.

    The statements are written with `?` (statements.py): here they become psycopg2's `%s`, a
    literal `%` being doubled first. The values always travel apart, as parameters.
    """

    def __init__(self, raw):
        self._raw = raw

    def execute(self, statement, parameters=()):
        cursor = self._raw.cursor()
        cursor.execute(statement.replace("%", "%%").replace("?", "%s"), tuple(parameters))
        return _Cursor(cursor)

    def close(self):
        self._raw.close()


class PostgresBackend:
    """A registry in a PostgreSQL database, its bundles in a folder every recording host reaches.

    Writers take turns on a transaction-scoped advisory lock (the counterpart of SQLite's
    BEGIN IMMEDIATE); readers never take it. The password, if the address holds one, is never
    shown: every message names the address without it (better still, keep it in ~/.pgpass).
    """

    name = "postgresql"
    schema_words = {
        "id_column": "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
        "big_integer": "BIGINT",
        "real": "DOUBLE PRECISION",
        "catalog": "information_schema.tables",
        "catalog_table_name": "table_schema = current_schema() AND table_name",
    }
    parameter_mark = "%s"

    def __init__(self, address, bundles=None):
        self.address = address
        bundles = bundles if bundles is not None else os.environ.get(BUNDLES_VARIABLE)
        if not bundles:
            raise RegistryError(f"the registry {shown_location(address)} keeps its bundles in a folder that every "
                                f"recording host reaches: name it with --bundles DIR (or {BUNDLES_VARIABLE})")
        self.bundles = Path(bundles)
        self.folder = self.bundles

    def __str__(self):
        return shown_location(self.address)

    def sql(self, statement):
        return statement

    def exists(self):
        return True

    def connect(self, writable):
        # pylint: disable=import-outside-toplevel
        import psycopg2
        if writable:
            self._prepare_bundles()
        try:
            raw = psycopg2.connect(self.address, connect_timeout=CONNECT_TIMEOUT_SECONDS,
                                   application_name="qxt-monitor")
        except psycopg2.Error as error:
            raise RegistryError(f"cannot open the registry {self}: {self.reason(error)}") from error
        try:
            raw.set_session(readonly=not writable, autocommit=True)
            with raw.cursor() as cursor:
                # A writer that waits longer than SQLite's would is reported, not waited for.
                cursor.execute("SET lock_timeout = %s", (f"{BUSY_TIMEOUT_SECONDS}s",))
        except psycopg2.Error as error:
            raw.close()
            raise self.error(error, "open") from error
        return _PostgresConnection(raw)

    def _prepare_bundles(self):
        try:
            self.bundles.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise RegistryUnwritable(f"cannot create the bundles folder {self.bundles} of the registry {self}: "
                                     f"{_reason(error)}") from error
        if not os.access(self.bundles, os.W_OK | os.X_OK) or _read_only_file_system(self.bundles):
            raise RegistryUnwritable(f"the bundles folder {self.bundles} of the registry {self} is not writable")

    def write_lock(self, connection):
        """The registry's one write transaction at a time, as SqliteBackend.write_lock."""
        return _write_transaction(connection, "BEGIN", self.driver_errors(),
                                  lock=("SELECT pg_advisory_xact_lock(?)", (_WRITE_LOCK_KEY,)))

    def reason(self, error):
        """What a driver error means, in a few words a user can act on."""
        text = " ".join(str(error).split())
        code = getattr(error, "pgcode", None)
        if code == "25006" or code == "42501":
            return f"{self} is not writable for this user ({text})"
        if code == "55P03":
            return f"another writer held {self} for over {BUSY_TIMEOUT_SECONDS} s ({text})"
        if code is not None and code.startswith("53"):
            return f"the database server of {self} cannot take more ({text})"
        return text

    def error(self, error, doing):
        return RegistryError(f"cannot {doing} the registry {self}: {self.reason(error)}")

    @staticmethod
    def driver_errors():
        # pylint: disable=import-outside-toplevel
        import psycopg2
        return (psycopg2.Error,)


def _read_only_file_system(folder):
    try:
        return bool(os.statvfs(folder).f_flag & os.ST_RDONLY)
    except OSError:
        return False


def _reason(error):
    return error.strerror or str(error)


def backend_for(location, bundles=None):
    """The back end of a registry location: a database address (postgresql://...), whose bundles
    are in `bundles` (else $QXT_REGISTRY_BUNDLES), or a folder, with its bundles in `bundles`
    when given (by default the registry folder's bundles/)."""
    if is_database_address(location):
        return PostgresBackend(str(location), bundles)
    return SqliteBackend(location, bundles)
