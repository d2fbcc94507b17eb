"""Every SQL statement of the registry, in one place.

The statements are written once for every back end: `?` marks a parameter (a back end
whose driver wants another mark turns it into that), and the few words that differ
between back ends in the schema are `{placeholders}` that the back end fills in
(backend.py). No statement is ever built from outside text: the values of a query are
always parameters, and the parts of a query that vary (the filters and the order of the
run list) are chosen from the constants below.
"""

# -- the schema, as a list of migrations: MIGRATIONS[n - 1] turns schema n - 1 into schema n.

SCHEMA_VERSION_TABLE = "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"
READ_SCHEMA_VERSION = "SELECT MAX(version) FROM schema_version"
SET_SCHEMA_VERSION = "INSERT INTO schema_version (version) VALUES (?)"
# Whether a database holds the registry's tables at all (an empty file holds none).
COUNT_SCHEMA_VERSION_TABLES = "SELECT COUNT(*) FROM {catalog} WHERE {catalog_table_name} = 'schema_version'"

_SCHEMA_1 = (
    """CREATE TABLE runs (
        id {id_column},
        run_number INTEGER NOT NULL,
        version INTEGER NOT NULL,
        is_current INTEGER NOT NULL,
        state TEXT NOT NULL,
        error TEXT,
        started_at TEXT,
        ended_at TEXT,
        recorded_at TEXT NOT NULL,
        recorded_by TEXT NOT NULL,
        host TEXT NOT NULL,
        spills_read INTEGER NOT NULL,
        physics_spills INTEGER NOT NULL,
        skipped_spills INTEGER NOT NULL,
        failed_spills INTEGER NOT NULL,
        final_spill INTEGER,
        overall_flag TEXT NOT NULL,
        match_efficiency {real},
        match_efficiency_low {real},
        match_efficiency_high {real},
        mother_fraction {real},
        mother_fraction_low {real},
        mother_fraction_high {real},
        input_name TEXT NOT NULL,
        input_sha256 TEXT NOT NULL,
        input_bytes {big_integer},
        datacards_sha256 TEXT NOT NULL,
        checks_sha256 TEXT NOT NULL,
        window_spills INTEGER NOT NULL,
        reference_run_id {big_integer} REFERENCES runs (id),
        reference_label TEXT,
        reference_sha256 TEXT,
        reference_match_efficiency {real},
        reference_match_efficiency_low {real},
        reference_match_efficiency_high {real},
        reference_mother_fraction {real},
        reference_mother_fraction_low {real},
        reference_mother_fraction_high {real},
        good_ranges TEXT NOT NULL,
        judged INTEGER NOT NULL,
        bundle_path TEXT NOT NULL UNIQUE,
        bundle_sha256 TEXT NOT NULL,
        certification TEXT NOT NULL,
        UNIQUE (run_number, version))""",
    "CREATE INDEX runs_current ON runs (is_current, run_number)",
    "CREATE INDEX runs_by_input ON runs (input_sha256)",
    """CREATE TABLE canvas_flags (
        run_id {big_integer} NOT NULL REFERENCES runs (id),
        view TEXT NOT NULL,
        identifier TEXT NOT NULL,
        flag TEXT NOT NULL,
        PRIMARY KEY (run_id, view, identifier))""",
    """CREATE TABLE spill_losses (
        run_id {big_integer} NOT NULL REFERENCES runs (id),
        reason TEXT NOT NULL,
        spills INTEGER NOT NULL,
        PRIMARY KEY (run_id, reason))""",
    """CREATE TABLE certifications (
        id {id_column},
        run_id {big_integer} NOT NULL REFERENCES runs (id),
        scope TEXT NOT NULL,
        status TEXT NOT NULL,
        previous_status TEXT NOT NULL,
        spill_ranges TEXT NOT NULL,
        signed_by TEXT NOT NULL,
        signed_at TEXT NOT NULL,
        comment TEXT NOT NULL)""",
    "CREATE INDEX certifications_by_run ON certifications (run_id, scope, id)",
    """CREATE TABLE live_runs (
        id {id_column},
        host TEXT NOT NULL,
        process TEXT NOT NULL,
        started_at TEXT NOT NULL,
        output_folder TEXT NOT NULL,
        run_number INTEGER)""",
)

# Schema 2: inputs that a reprocessing could not make a run of (a file that is not gzip, a
# worker lost twice), with the reason; `final` marks a failure that the same input, datacards
# and checks would meet again, so that a resumed reprocessing skips it.
_SCHEMA_2 = (
    """CREATE TABLE failed_inputs (
        id {id_column},
        input_name TEXT NOT NULL,
        input_sha256 TEXT NOT NULL,
        input_bytes {big_integer},
        datacards_sha256 TEXT NOT NULL,
        checks_sha256 TEXT NOT NULL,
        reason TEXT NOT NULL,
        final INTEGER NOT NULL,
        failed_at TEXT NOT NULL,
        host TEXT NOT NULL,
        recorded_by TEXT NOT NULL)""",
    "CREATE INDEX failed_inputs_by_input ON failed_inputs (input_sha256)",
)

MIGRATIONS = (_SCHEMA_1, _SCHEMA_2)

# -- recording a run

FIND_SAME_RECORDING = """
    SELECT id, run_number, version FROM runs
     WHERE input_sha256 = ? AND datacards_sha256 = ? AND checks_sha256 = ? AND window_spills = ?
       AND COALESCE(reference_sha256, '') = ? AND state = ? AND spills_read = ? AND run_number = ?
     ORDER BY version DESC LIMIT 1"""
FIND_BY_INPUT = """
    SELECT id, run_number, version, state FROM runs
     WHERE input_sha256 = ? AND datacards_sha256 = ? AND checks_sha256 = ?
     ORDER BY id DESC LIMIT 1"""
INSERT_FAILED_INPUT = """
    INSERT INTO failed_inputs (input_name, input_sha256, input_bytes, datacards_sha256, checks_sha256,
                               reason, final, failed_at, host, recorded_by)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"""
FIND_FINAL_FAILURE = """
    SELECT input_name, reason, failed_at FROM failed_inputs
     WHERE input_sha256 = ? AND datacards_sha256 = ? AND checks_sha256 = ? AND final = 1
     ORDER BY id DESC LIMIT 1"""
NEWEST_VERSION = "SELECT COALESCE(MAX(version), 0) FROM runs WHERE run_number = ?"
RETIRE_CURRENT = "UPDATE runs SET is_current = 0 WHERE run_number = ? AND is_current = 1"
INSERT_RUN = """
    INSERT INTO runs (run_number, version, is_current, state, error, started_at, ended_at,
                      recorded_at, recorded_by, host, spills_read, physics_spills, skipped_spills,
                      failed_spills, final_spill, overall_flag,
                      match_efficiency, match_efficiency_low, match_efficiency_high,
                      mother_fraction, mother_fraction_low, mother_fraction_high,
                      input_name, input_sha256, input_bytes, datacards_sha256, checks_sha256,
                      window_spills, reference_run_id, reference_label, reference_sha256,
                      reference_match_efficiency, reference_match_efficiency_low,
                      reference_match_efficiency_high, reference_mother_fraction,
                      reference_mother_fraction_low, reference_mother_fraction_high,
                      good_ranges, judged, bundle_path, bundle_sha256, certification)
    VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,
            ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    RETURNING id"""
INSERT_CANVAS_FLAG = "INSERT INTO canvas_flags (run_id, view, identifier, flag) VALUES (?, ?, ?, ?)"
INSERT_SPILL_LOSS = "INSERT INTO spill_losses (run_id, reason, spills) VALUES (?, ?, ?)"
BUNDLE_IS_RECORDED = "SELECT COUNT(*) FROM runs WHERE bundle_path = ?"

# -- runs that are being monitored now

INSERT_LIVE_RUN = """
    INSERT INTO live_runs (host, process, started_at, output_folder, run_number)
    VALUES (?, ?, ?, ?, NULL) RETURNING id"""
SET_LIVE_RUN_NUMBER = "UPDATE live_runs SET run_number = ? WHERE id = ?"
DELETE_LIVE_RUN = "DELETE FROM live_runs WHERE id = ?"
LIVE_RUNS = "SELECT id, host, process, started_at, output_folder, run_number FROM live_runs ORDER BY id"
LIVE_RUNS_OF_NUMBER = """
    SELECT id, host, process, started_at, output_folder, run_number FROM live_runs
     WHERE run_number = ? ORDER BY id"""

# -- reading runs

RUN_COLUMNS = """
    r.id, r.run_number, r.version, r.is_current, r.state, r.error, r.started_at, r.ended_at,
    r.recorded_at, r.recorded_by, r.host, r.spills_read, r.physics_spills, r.skipped_spills,
    r.failed_spills, r.final_spill, r.overall_flag,
    r.match_efficiency, r.match_efficiency_low, r.match_efficiency_high,
    r.mother_fraction, r.mother_fraction_low, r.mother_fraction_high,
    r.input_name, r.input_sha256, r.input_bytes, r.datacards_sha256, r.checks_sha256,
    r.window_spills, r.reference_run_id, r.reference_label, r.reference_sha256,
    r.reference_match_efficiency, r.reference_match_efficiency_low, r.reference_match_efficiency_high,
    r.reference_mother_fraction, r.reference_mother_fraction_low, r.reference_mother_fraction_high,
    r.good_ranges, r.judged, r.bundle_path, r.bundle_sha256, r.certification"""
RUN_BY_ID = f"SELECT {RUN_COLUMNS} FROM runs r WHERE r.id = ?"
RUN_BY_NUMBER_AND_VERSION = f"SELECT {RUN_COLUMNS} FROM runs r WHERE r.run_number = ? AND r.version = ?"
CURRENT_RUN = f"SELECT {RUN_COLUMNS} FROM runs r WHERE r.run_number = ? AND r.is_current = 1"
VERSIONS_OF_RUN = f"SELECT {RUN_COLUMNS} FROM runs r WHERE r.run_number = ? ORDER BY r.version"
CANVAS_FLAGS_OF_RUN = "SELECT view, identifier, flag FROM canvas_flags WHERE run_id = ? ORDER BY view, identifier"
SPILL_LOSSES_OF_RUN = "SELECT reason, spills FROM spill_losses WHERE run_id = ? ORDER BY spills DESC, reason"
LATEST_GOOD = f"""
    SELECT {RUN_COLUMNS} FROM runs r
     WHERE r.is_current = 1 AND r.certification = ? AND r.state = ? AND r.datacards_sha256 = ?
     ORDER BY r.run_number DESC LIMIT 1"""

# The run list: a base, filters chosen from RUN_FILTERS (each with its parameters), and one
# order chosen from RUN_ORDERS; list_runs_query() puts them together.
_RUN_LIST_BASE = f"SELECT {RUN_COLUMNS} FROM runs r"
_RUN_COUNT_BASE = "SELECT COUNT(*) FROM runs r"
RUN_FILTERS = {
    "current": "r.is_current = 1",
    "flag": "r.overall_flag = ?",
    "certification": "r.certification = ?",
    "first_run": "r.run_number >= ?",
    "last_run": "r.run_number <= ?",
}
RUN_ORDERS = {
    "run": "r.run_number {direction}, r.version {direction}",
    "version": "r.version {direction}, r.run_number {direction}",
    "started": "r.started_at {direction}, r.run_number {direction}",
    "ended": "r.ended_at {direction}, r.run_number {direction}",
    "spills": "r.physics_spills {direction}, r.run_number {direction}",
    "flag": "r.overall_flag {direction}, r.run_number {direction}",
    "certification": "r.certification {direction}, r.run_number {direction}",
    "match_efficiency": "r.match_efficiency {direction}, r.run_number {direction}",
    "mother_fraction": "r.mother_fraction {direction}, r.run_number {direction}",
}
_DIRECTIONS = {"ascending": "ASC", "descending": "DESC"}


def _where(filters):
    """The WHERE clause and parameters of filters: [(name in RUN_FILTERS, parameters)]."""
    clauses = [RUN_FILTERS[name] for name, _ in filters]
    parameters = [value for _, values in filters for value in values]
    return (" WHERE " + " AND ".join(clauses) if clauses else ""), parameters


def list_runs_query(filters, order, direction, limit, offset):
    """(SQL, parameters) of a page of the run list.

    filters: [(a key of RUN_FILTERS, tuple of its parameters)]; order: a key of RUN_ORDERS;
    direction: "ascending" or "descending". Raises KeyError for anything else.
    """
    where, parameters = _where(filters)
    ordering = RUN_ORDERS[order].format(direction=_DIRECTIONS[direction])
    return f"{_RUN_LIST_BASE}{where} ORDER BY {ordering} LIMIT ? OFFSET ?", [*parameters, limit, offset]


def count_runs_query(filters):
    """(SQL, parameters) counting the runs the filters let through."""
    where, parameters = _where(filters)
    return f"{_RUN_COUNT_BASE}{where}", parameters


CANVAS_FLAGS_OF_CURRENT_RUNS = """
    SELECT r.run_number, f.view, f.identifier, f.flag FROM canvas_flags f JOIN runs r ON r.id = f.run_id
     WHERE r.is_current = 1 AND r.run_number >= ? AND r.run_number <= ?
     ORDER BY r.run_number"""
HISTORY_OF_CURRENT_RUNS = f"""
    SELECT {RUN_COLUMNS} FROM runs r
     WHERE r.is_current = 1 AND r.run_number >= ? AND r.run_number <= ?
     ORDER BY r.run_number"""
LAST_CURRENT_RUNS = f"""
    SELECT {RUN_COLUMNS} FROM runs r
     WHERE r.is_current = 1 AND r.run_number <= ?
     ORDER BY r.run_number DESC LIMIT ?"""
RUN_RANGE = "SELECT MIN(run_number), MAX(run_number), COUNT(*) FROM runs WHERE is_current = 1"

# -- certification

INSERT_CERTIFICATION = """
    INSERT INTO certifications (run_id, scope, status, previous_status, spill_ranges, signed_by,
                                signed_at, comment)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"""
SET_RUN_CERTIFICATION = "UPDATE runs SET certification = ? WHERE id = ?"
LATEST_CERTIFICATION = """
    SELECT id, run_id, scope, status, previous_status, spill_ranges, signed_by, signed_at, comment
      FROM certifications WHERE run_id = ? AND scope = ? ORDER BY id DESC LIMIT 1"""
CERTIFICATIONS_OF_RUN = """
    SELECT id, run_id, scope, status, previous_status, spill_ranges, signed_by, signed_at, comment
      FROM certifications WHERE run_id = ? ORDER BY id"""
CERTIFICATIONS_OF_RUN_NUMBER = """
    SELECT c.id, c.run_id, c.scope, c.status, c.previous_status, c.spill_ranges, c.signed_by,
           c.signed_at, c.comment, r.version
      FROM certifications c JOIN runs r ON r.id = c.run_id
     WHERE r.run_number = ? ORDER BY c.id"""
CERTIFICATIONS_OF_CURRENT_RUNS = """
    SELECT c.id, c.run_id, c.scope, c.status, c.previous_status, c.spill_ranges, c.signed_by,
           c.signed_at, c.comment, r.run_number
      FROM certifications c JOIN runs r ON r.id = c.run_id
     WHERE r.is_current = 1 AND r.run_number >= ? AND r.run_number <= ?
     ORDER BY c.id"""
CERTIFIED_CURRENT_RUNS = f"""
    SELECT {RUN_COLUMNS} FROM runs r
     WHERE r.is_current = 1 AND r.certification = ? AND r.run_number >= ? AND r.run_number <= ?
     ORDER BY r.run_number"""
