"""The registry's schema version and its migrations.

The database holds its schema version in the table schema_version. Opening a registry
for writing brings an older schema up to date, one migration at a time, in the same
transaction as the new version number: a migration killed half-way leaves the older
schema as it was. A database of a newer schema than this qxt-monitor knows is refused:
it would misread it, and its writes could break what the newer one relies on.
"""

from qxt_monitor.registry import statements
from qxt_monitor.registry.backend import RegistryError, SchemaTooNew

LATEST = len(statements.MIGRATIONS)


def _words(backend, statement):
    return backend.sql(statement.format(**backend.schema_words))


def stored_version(backend, connection):
    """The schema version of the database (0 for a database without the registry's tables)."""
    tables = connection.execute(_words(backend, statements.COUNT_SCHEMA_VERSION_TABLES)).fetchone()[0]
    if not tables:
        return 0
    version = connection.execute(backend.sql(statements.READ_SCHEMA_VERSION)).fetchone()[0]
    return int(version or 0)


def refuse_newer(backend, version):
    if version > LATEST:
        raise SchemaTooNew(f"the registry {backend} has schema version {version}, newer than the "
                           f"{LATEST} this qxt-monitor knows: use the newer qxt-monitor that wrote it")


def check_readable(backend, connection):
    """Raises RegistryError unless the database is of the schema this qxt-monitor reads."""
    version = stored_version(backend, connection)
    refuse_newer(backend, version)
    if version == 0:
        raise RegistryError(f"{backend} holds no registry yet (its database has no runs table)")
    if version < LATEST:
        raise RegistryError(f"the registry {backend} has schema version {version}, older than {LATEST}: "
                            "it is brought up to date when it is next opened for writing")


def migrate(backend, connection):
    """Brings the schema up to date under the write lock; returns the version it found."""
    with backend.write_lock(connection):
        connection.execute(backend.sql(statements.SCHEMA_VERSION_TABLE))
        found = stored_version(backend, connection)
        refuse_newer(backend, found)
        for version in range(found + 1, LATEST + 1):
            for statement in statements.MIGRATIONS[version - 1]:
                connection.execute(_words(backend, statement))
            connection.execute(backend.sql(statements.SET_SCHEMA_VERSION), (version,))
    return found
