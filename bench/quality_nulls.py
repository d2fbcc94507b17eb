"""How right each candidate null distribution of the chi2 is, on the blocks of many clean runs.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/quality_nulls.py [--runs 30] [--jobs 6]

Every run of 1000 spills keeps its histograms' cells at each refresh. The blocks (what each
refresh added) of all runs but the references form a pool; clean pairs drawn from the pool,
as many blocks as a run and a reference of the lengths compared, give the true law of the
chi2 (20 000 pairs, so its 1%, 0.1% and 0.01% points). Each candidate null is then asked
for its p-value at those true points, estimated from one reference's blocks as the monitor
would: 1e-2, 1e-3 and 1e-4 back means that it is right, larger that it is cautious, smaller
that clean runs will be flagged. The candidates:

  textbook     the chi2 law of the test's degrees of freedom (independent entries)
  two moments  a scaled chi2 with the mean and variance the blocks give (Satterthwaite)
  bootstrap    the law of the blocks' sample covariance as it is, which a bootstrap of the
               reference's blocks reproduces
  spread       the monitor's: those eigenvalues with their sampling excess taken out
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import sys
import time
from pathlib import Path

import numpy as np
from scipy import sparse, special

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "monitor"))

from qxt_monitor.quality.settings import CheckSettings  # noqa: E402
from qxt_monitor.quality.spread import SpreadNull, weighted_chi2_sf  # noqa: E402
from qxt_monitor.quality.statistics import chi2_cells  # noqa: E402

NAMES = ("occupancy_xz", "depth_profile", "range_primary")
REFERENCES = (21, 1001, 1002)
# (label, run blocks, reference blocks): a block is 5 physics spills, 1000 spills 166 blocks.
PAIRS = [("200/200", 33, 33), ("1000/1000", 166, 166), ("window/1000", 10, 166), ("window/200", 10, 33),
         ("1000/200", 166, 33)]
SHARES = (1e-2, 1e-3, 1e-4)


def run_cells(seed, n_spills=1000):
    """{name: (moments, cells)} of one generated run at each refresh."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.canvas.document import parse_canvas
    from qxt_monitor.canvas.live import LiveCanvases
    import qxt_decode
    from qxt_monitor.run.reducer import DEFAULT_DATACARDS, Reducer
    from qxt_monitor.sample.generator import generate_run, spill_line
    reducer = Reducer(DEFAULT_DATACARDS)
    image = reducer.initial_image
    live = LiveCanvases(image.canvases(), {identifier: parse_canvas(text) for identifier, text in image.canvas_texts()})
    seen = reducer.repaint_count()
    rows = {name: [] for name in NAMES}
    for spill in generate_run(n_spills, seed):
        image = reducer.process(qxt_decode.spill_from_json(spill_line(spill).encode()))
        if reducer.repaint_count() > seen:
            seen = reducer.repaint_count()
            histograms = live.read().by_name()
            for name in NAMES:
                rows[name].append(np.asarray(histograms[name].values, dtype=float))
    reducer.death()
    return seed, {name: np.diff(np.vstack([np.zeros_like(r[0]), *r]), axis=0) for name, r in rows.items()}


def sums_of_blocks(pool, count, size, rng):
    """count sums of `size` blocks drawn from the pool."""
    rows = np.repeat(np.arange(count), size)
    picks = sparse.csr_matrix((np.ones(count * size), (rows, rng.integers(0, len(pool), count * size))),
                              shape=(count, len(pool)))
    return np.asarray(picks @ pool)


def chi2_rows(n, m, kept, pooled):
    """The chi2 of each row pair over the kept cells and one pooled cell."""
    total_n, total_m = n.sum(axis=1, keepdims=True), m.sum(axis=1, keepdims=True)
    run_cells, reference_cells = n[:, kept], m[:, kept]
    terms = ((total_m * run_cells - total_n * reference_cells) ** 2 / np.maximum(run_cells + reference_cells, 1e-300))
    chi2 = terms.sum(axis=1)
    pooled_n, pooled_m = n[:, pooled].sum(axis=1), m[:, pooled].sum(axis=1)
    chi2 += ((total_m[:, 0] * pooled_n - total_n[:, 0] * pooled_m) ** 2 / np.maximum(pooled_n + pooled_m, 1e-300))
    return chi2 / (total_n[:, 0] * total_m[:, 0])


def sample_eigenvalues(blocks, kept, pooled):
    design = np.hstack([blocks[:, kept], blocks[:, pooled].sum(axis=1, keepdims=True)])
    totals = design.sum(axis=1)
    shape = design.sum(axis=0) / totals.sum()
    seen = shape > 0
    expected = np.outer(totals, shape[seen])
    deviations = (design[:, seen] - expected) / np.sqrt(expected)
    return np.clip(np.linalg.eigvalsh(deviations @ deviations.T / (len(blocks) - 1)), 0, None)


def candidates(blocks, kept, pooled):
    """{candidate: p-value function of the chi2}, from one reference's blocks."""
    ndf = int(kept.sum() + pooled.any() - 1)
    eigenvalues = sample_eigenvalues(blocks, kept, pooled)
    count = len(blocks)
    mean = eigenvalues.sum()
    squares = (count - 1) ** 2 / ((count - 2) * (count + 1)) * ((eigenvalues ** 2).sum() - mean ** 2 / (count - 1))
    scale = squares / mean
    law = SpreadNull(blocks).chi2_law(kept, pooled)
    return {"textbook": lambda x: special.chdtrc(ndf, x),
            "two moments": lambda x: special.chdtrc(mean / scale, x / scale),
            "bootstrap": lambda x: weighted_chi2_sf(eigenvalues, np.ones(eigenvalues.size), x),
            "spread": law.sf}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30, help="clean runs of the pool (default 30)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = parser.parse_args()
    started = time.monotonic()
    seeds = list(REFERENCES) + [2001 + i for i in range(args.runs)]
    with concurrent.futures.ProcessPoolExecutor(args.jobs, mp_context=multiprocessing.get_context("spawn")) as pool:
        runs = dict(pool.map(run_cells, seeds))
    rng = np.random.default_rng(1)
    least = CheckSettings().values["min_expected"]
    print(f"null distributions of the chi2, {time.strftime('%Y-%m-%d')}: a pool of {args.runs} clean runs of "
          f"1000 spills, references of seeds {', '.join(map(str, REFERENCES))}; each candidate's p-value at the "
          f"true {', '.join(f'{s:g}' for s in SHARES)} points ({time.monotonic() - started:.0f} s to make the runs)")
    for name in NAMES:
        pool_blocks = np.vstack([runs[seed][name] for seed in seeds[len(REFERENCES):]])
        print(f"\n== {name}")
        print(f"{'run/reference':14}{'candidate':13}" + "".join(f"{'seed ' + str(s):>22}" for s in REFERENCES))
        for label, run_blocks, reference_blocks in PAIRS:
            n = sums_of_blocks(pool_blocks, 20000, run_blocks, rng)
            m = sums_of_blocks(pool_blocks, 20000, reference_blocks, rng)
            kept, pooled = chi2_cells(n.mean(axis=0), m.mean(axis=0), least)
            points = np.quantile(chi2_rows(n, m, kept, pooled), [1 - share for share in SHARES])
            found = {seed: candidates(runs[seed][name][:reference_blocks], kept, pooled) for seed in REFERENCES}
            for candidate in found[REFERENCES[0]]:
                row = f"{label:14}{candidate:13}"
                for seed in REFERENCES:
                    row += "".join(f"{found[seed][candidate](x):>7.0e}" for x in points) + " "
                print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
