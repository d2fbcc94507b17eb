"""POST routes of the web server: a small JSON object from the served origin, handed to a handler.

A route takes only what a page served from the folder sends with fetch(): one JSON object of
at most MAX_POST_BYTES, with Content-Type application/json, a Content-Length, and an Origin
that is the served origin, "http://" and the Host the request names (the server has checked
that Host as for a GET). Anything else is refused before the handler sees it:

  403  no Origin, or another origin (a form or script of another site)
  411  no Content-Length (a chunked body)
  413  a body longer than MAX_POST_BYTES
  415  another Content-Type (a plain HTML form cannot send application/json)
  408  the body did not come within the request timeout
  400  not UTF-8 JSON text, not an object, NaN or Infinity, nested too deep

The handler is called as handler(document, folder): document the parsed object (a dict),
folder the served folder (a pathlib.Path). It returns the reply, a JSON object sent with 200,
or raises PostRefused(status, message) to answer {"error": message} with that status. It runs
in the server's event loop: it must be quick (a small file written, not a computation). The
server runs in several processes (http_server.WORKERS): a handler that changes a file takes
a lock on it (fcntl.flock) and replaces it atomically. Every answer of a route ends its
connection: a route is asked seldom, and no byte after a body is ever read as a request.

A route is given to the server as PATH=MODULE:FUNCTION (http_server.py --post, or
listener.FolderServing's post_routes), the handler a function of this package.
"""

import asyncio
import importlib
import json
from pathlib import Path

from aiohttp import web

MAX_POST_BYTES = 4096
JSON_TYPE = "application/json"
_PACKAGE = __package__.split(".", maxsplit=1)[0] + "."


class PostRefused(Exception):
    """What a handler raises to refuse a document: the status and the message of the answer."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _refuse_constant(name):
    raise ValueError(f"{name} is not a JSON number")


def parse_object(body):
    """The JSON object of a body (bytes); raises ValueError saying what is wrong with it."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError("the body is not UTF-8 text") from error
    try:
        document = json.loads(text, parse_constant=_refuse_constant)
    except RecursionError as error:
        raise ValueError("the JSON text is nested too deep") from error
    except json.JSONDecodeError as error:
        raise ValueError(f"the body is not JSON: {error.msg} at line {error.lineno}, column {error.colno}") from error
    if not isinstance(document, dict):
        raise ValueError("the body is not a JSON object")
    return document


def served_origin(request):
    """The origin a page served to this request came from: http:// and its Host."""
    return f"http://{request.headers.get('Host', '')}".lower()


class JsonPostRoute:
    """One path whose POSTs are JSON objects for a handler; headers: those of every answer."""

    def __init__(self, path, handler, headers=None):
        self.path = path
        self.handler = handler
        self.headers = dict(headers or {})

    def response(self, status, document):
        """A JSON answer; it ends the connection."""
        response = web.Response(status=status, text=json.dumps(document) + "\n", content_type=JSON_TYPE,
                                headers=self.headers)
        response.force_close()
        return response

    def refused(self, status, message):
        return self.response(status, {"error": message})

    def refusal(self, request):
        """The answer to a POST refused before its body is read, or None."""
        origin = request.headers.get("Origin")
        if origin is None or origin.lower() != served_origin(request):
            return self.refused(403, "only a page of this server may post here")
        if request.content_length is None:
            return self.refused(411, "a Content-Length is needed")
        if request.content_length > MAX_POST_BYTES:
            return self.refused(413, f"a body of at most {MAX_POST_BYTES} bytes is taken")
        if request.content_type != JSON_TYPE:
            return self.refused(415, f"the body must be {JSON_TYPE}")
        return None

    async def answer(self, request, folder, timeout):
        """The response to a POST (its Host already checked)."""
        refusal = self.refusal(request)
        if refusal is not None:
            return refusal
        try:
            body = await asyncio.wait_for(request.content.readexactly(request.content_length), timeout)
        except asyncio.TimeoutError:
            return self.refused(408, f"the body did not come within {timeout:g} s")
        except asyncio.IncompleteReadError:
            return self.refused(400, "the body is shorter than its Content-Length")
        try:
            document = parse_object(body)
        except ValueError as error:
            return self.refused(400, str(error))
        try:
            reply = self.handler(document, Path(folder))
            if asyncio.iscoroutine(reply):
                reply = await reply
        except PostRefused as refusal_of_handler:
            return self.refused(refusal_of_handler.status, refusal_of_handler.message)
        return self.response(200, reply)


def load_handler(name):
    """The function MODULE:FUNCTION of this package; raises ValueError."""
    module_name, _, function_name = name.partition(":")
    if not module_name.startswith(_PACKAGE) or not function_name:
        raise ValueError(f"{name}: a POST handler is a function of this package, MODULE:FUNCTION")
    try:
        handler = getattr(importlib.import_module(module_name), function_name)
    except (ImportError, AttributeError) as error:
        raise ValueError(f"{name}: {error}") from error
    if not callable(handler):
        raise ValueError(f"{name} is not a function")
    return handler


def load_post_routes(route_texts):
    """{path: handler} of PATH=MODULE:FUNCTION texts; raises ValueError."""
    routes = {}
    for route_text in route_texts:
        path, equals, name = route_text.partition("=")
        if not equals or not path.startswith("/"):
            raise ValueError(f"{route_text}: a POST route is PATH=MODULE:FUNCTION")
        routes[path] = load_handler(name)
    return routes
