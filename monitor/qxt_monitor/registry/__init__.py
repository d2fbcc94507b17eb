"""The run registry: every run recorded with its bundle, versions, certification and history.

A registry is a folder: registry.sqlite and the runs' bundles (bundles/RUN/vVERSION). The
SQL is in statements.py, what differs between database back ends in backend.py, the schema
and its migrations in schema.py, the bundles in bundle.py, and the registry itself (record,
read, certify, export) in store.py.
"""

from qxt_monitor.registry.backend import RegistryError, RegistryUnwritable, SchemaTooNew
from qxt_monitor.registry.store import NothingToRecord, Recording, Registry, RunQuery, open_registry

__all__ = ["NothingToRecord", "Recording", "Registry", "RegistryError", "RegistryUnwritable", "RunQuery", "SchemaTooNew",
           "open_registry"]
