"""PNG and SVG pictures of the canvas files, drawn by JSROOT in one node process."""

import shutil
import subprocess
from pathlib import Path

from qxt_monitor.output.folder import web_directory
from qxt_monitor.toolenv import tool_environment

_POLL_SECONDS = 0.2


class RenderUnavailable(RuntimeError):
    """node, jsroot or resvg is missing."""


class RenderStopped(RuntimeError):
    """Drawing was abandoned because the run was asked to stop."""


def renderer_missing(web=None):
    """Why the pictures cannot be made here (with the page sources in web, by default
    web_directory()), or None when they can."""
    web = Path(web or web_directory())
    if shutil.which("node") is None:
        return "node is not installed"
    for package in ("jsroot", "@resvg/resvg-js"):
        if not (web / "node_modules" / package / "package.json").is_file():
            return f"{package} is not installed in {web / 'node_modules'} (run scripts/bootstrap.sh)"
    return None


def render_canvases(files, out_dir=None, should_stop=lambda: False):
    """Writes X.png and X.svg for every X.json; raises RenderUnavailable, RenderStopped or RuntimeError.

    should_stop is asked a few times a second; when it says so, node is ended.
    """
    reason = renderer_missing()
    if reason:
        raise RenderUnavailable(reason)
    web = web_directory()
    command = ["node", str(web / "render.mjs")]
    if out_dir is not None:
        command += ["--out", str(out_dir)]
    command += [str(f) for f in files]
    # Its own session: a Ctrl-C is the monitor's to handle, and it stops node when it should.
    with subprocess.Popen(command, cwd=web, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=tool_environment(), start_new_session=True) as process:
        while True:
            try:
                stdout, stderr = process.communicate(timeout=_POLL_SECONDS)
                break
            except subprocess.TimeoutExpired:
                if should_stop():
                    process.kill()
                    process.communicate()
                    raise RenderStopped("drawing the pictures was stopped") from None
    if process.returncode != 0:
        raise RuntimeError(f"rendering failed:\n{stderr.strip()}")
    return stdout.split()


def draw_pictures(files, folder, explicit, console, should_stop=lambda: False):
    """Renders canvas files, telling the console (console.Console) what went wrong.

    Returns False when the pictures were asked for (explicit) and cannot be made, when
    rendering failed or was stopped (should_stop, as render_canvases takes it); a missing
    renderer that nobody asked for only gets a note.
    """
    try:
        pictures = render_canvases([Path(f).resolve() for f in files], should_stop=should_stop)
    except RenderStopped:
        return False
    except RenderUnavailable as error:
        (console.error if explicit else console.warn)(f"no pictures: {error}")
        return not explicit
    except RuntimeError as error:
        console.error(str(error))
        return False
    console.result(f"pictures: {len(pictures)} PNG files (and SVG) in {folder}")
    return True
