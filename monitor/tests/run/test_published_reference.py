"""A run checked against a reference publishes the reference's canvases beside its own, once,
for the page to draw them; a later run in the same folder without one leaves none behind."""

import pytest

from monitor_runs import QUALITY_RUN_SPILLS, generated_spills, read_status, run_monitor
from qxt_monitor.canvas.document import load_canvas

IDENTIFIERS = ["QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_xy", "QXT_profile_z", "QXT_range",
               "QXT_total_charge", "QXT_charge_ratio", "QXT_chi2_density"]


@pytest.fixture(scope="module")
def spills(reducer_module, tmp_path_factory):
    return generated_spills(tmp_path_factory.mktemp("spills"), "run", QUALITY_RUN_SPILLS, 204)


def test_the_reference_canvases_are_published_with_what_the_page_needs_of_them(spills, quality_reference, tmp_path):
    out = tmp_path / "out"
    result = run_monitor("run", spills, "--out", out, "--no-png", "--reference", quality_reference)
    assert result.returncode == 0, result.stderr.decode()
    published = read_status(out)["reference"]
    reference_status = read_status(quality_reference)
    assert published["run_number"] == reference_status["run_number"]
    assert published["physics_spills"] == reference_status["counts"]["processed"]
    assert published["least_entries"] == 10, "the chi2 test's pool_below"
    assert [entry["identifier"] for entry in published["canvases"]] == IDENTIFIERS
    for entry in published["canvases"]:
        # The reference's own canvases: a reference run checked against another one keeps them apart.
        own = quality_reference / ".reducer" / f"{entry['identifier']}.json"
        source = own if own.is_file() else quality_reference / f"{entry['identifier']}.json"
        assert load_canvas(out / entry["file"]) == load_canvas(source), entry["identifier"]

    result = run_monitor("run", spills, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    assert read_status(out)["reference"] is None
    assert not (out / "reference").exists(), "an earlier run's reference is not this run's"
