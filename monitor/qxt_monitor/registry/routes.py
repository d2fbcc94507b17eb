"""What the registry's server answers, apart from HTTP itself (the server is serve.py's).

  GET  /, /index.html, /run.html, /history.html, *.js, *.css   the pages (web/registry/)
  GET  /drawing.js                  the monitor page's drawing corrections, shared
  GET  /jsroot/...                  JSROOT's build
  GET  /bundles/RUN/vV/...          a bundle's files (read only; never the staging folder)
  GET  /api/runs, /api/run, /api/history    JSON (api.py)
  POST /api/certify                 a sign-off: a small JSON object, with the sign-off key as "key"

Every answer is an Answer: a status, a content type and either bytes or a file to send.
"""

import hmac
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

from qxt_monitor.registry import api
from qxt_monitor.registry.backend import RegistryError
from qxt_monitor.registry.store import STAGING, open_registry
from qxt_monitor.serve.folder_access import CONTENT_TYPES, StaticFolder

SIGN_OFF_KEY_MEMBER = "key"
JSON_TYPE = "application/json"


@dataclass
class Answer:
    status: int
    content_type: str = JSON_TYPE
    body: bytes = b""
    file: str = None            # a file to send instead of body
    document: dict = None       # the JSON object of the body, for a JSON answer
    error: str = None           # what an error answer says


def json_answer(status, document):
    return Answer(status, JSON_TYPE, api.dumps(document).encode(), document=document)


def error_answer(status, message):
    answer = json_answer(status, {"error": message})
    answer.error = message
    return answer


class RegistryRoutes:
    """The answers of one registry's server process (it keeps one reading connection)."""

    def __init__(self, location, pages, drawing, jsroot, sign_off_key):
        self.location = location
        self.pages = StaticFolder(pages)
        self.drawing = Path(drawing)
        self.jsroot = StaticFolder(jsroot) if jsroot else None
        self.sign_off_key = sign_off_key
        self._reader = None
        self._bundles = None

    def _registry(self):
        if self._reader is None:
            self._reader = open_registry(self.location)
            self._bundles = StaticFolder(self._reader.bundles)
        return self._reader

    def close(self):
        if self._reader is not None:
            self._reader.close()

    def get(self, raw_path):
        """The Answer to a GET (or HEAD) of a request target."""
        path, _, query_text = raw_path.partition("?")
        query = urllib.parse.parse_qs(query_text, keep_blank_values=True)
        documents = {"/api/runs": api.runs_document, "/api/run": api.run_document,
                     "/api/history": api.history_document}
        if path in documents:
            try:
                return json_answer(200, documents[path](self._registry(), query))
            except api.ApiError as error:
                return error_answer(error.status, error.message)
            except RegistryError as error:
                return error_answer(503, str(error))
        return self._file(path, query_text)

    def _file(self, path, query_text):
        target = f"{path}{'?' + query_text if query_text else ''}"
        if path.startswith("/bundles/"):
            try:
                self._registry()
            except RegistryError as error:
                return error_answer(503, str(error))
            inner = path[len("/bundles"):]
            if inner.split("/")[1:2] == [STAGING]:
                return error_answer(404, "not found")
            return self._static(self._bundles, inner)
        if path.startswith("/jsroot/") and self.jsroot is not None:
            return self._static(self.jsroot, path[len("/jsroot"):])
        if path == "/drawing.js":
            return Answer(200, CONTENT_TYPES[".js"], file=str(self.drawing))
        return self._static(self.pages, target)

    @staticmethod
    def _static(folder, target):
        file = folder.resolve(target)
        if file is None:
            return error_answer(404, "not found")
        return Answer(200, CONTENT_TYPES.get(Path(file).suffix, "application/octet-stream"), file=file)

    def post(self, path, document):
        """The Answer to a POST whose JSON body is `document` (Host, Origin and the body's
        size and type checked before); a sign-off carries the server's key as "key"."""
        if path != "/api/certify":
            return error_answer(404, "not found")
        document = dict(document)
        given = document.pop(SIGN_OFF_KEY_MEMBER, "")
        if not isinstance(given, str):
            given = ""
        if not self.sign_off_key or not hmac.compare_digest(given.encode(), self.sign_off_key.encode()):
            return error_answer(403, "this sign-off lacks the key of the address `registry serve` printed: "
                                     "open the registry's pages from that address")
        try:
            with open_registry(self.location, writable=True) as registry:
                return json_answer(200, api.certify(registry, document))
        except api.ApiError as error:
            return error_answer(error.status, error.message)
        except RegistryError as error:
            return error_answer(503, str(error))
