"""Draws the start-up benchmark's ready time and private memory against the
number of entries, one line per program and start (cold, warm), medians of
the runs, from the results.json that startup_bench.py writes.

    plot.py RESULTS.json OUT.svg|OUT.png [TITLE]
"""

import json
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PROGRAMS = (("vek-programcontrol", "tab:green"), ("xfce4-appfinder", "tab:blue"),
            ("alacarte", "tab:orange"))
STYLES = {"cold": "-", "warm": "--"}
FIGURES = (("ready", "ready (s)"), ("private", "private memory at ready (MiB)"))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        results = json.load(f)
    # Same bytes for the same figures: no date, no random ids.
    plt.rcParams["svg.hashsalt"] = "startup"
    fig, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    modes = sorted({key.split("/")[1] for key in results})
    for ax, (metric, label) in zip(axes, FIGURES):
        for prog, colour in PROGRAMS:
            for mode in modes:
                points = sorted(
                    (int(key.split("/")[2]), statistics.median(r[metric] for r in runs[prog]))
                    for key, runs in results.items() if key.split("/")[1] == mode)
                if not points:
                    continue
                ax.plot([p[0] for p in points], [p[1] for p in points], STYLES.get(mode, ":"),
                        color=colour, marker="o", markersize=4, label="%s, %s" % (prog, mode))
        ax.set_xlabel("desktop entries")
        ax.set_ylabel(label)
        ax.set_xlim(left=0)
        ax.set_ylim(bottom=0)
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    if len(sys.argv) == 4:
        fig.suptitle(sys.argv[3], fontsize=10)
    fig.tight_layout()
    fig.savefig(sys.argv[2], metadata={"Date": None} if sys.argv[2].endswith(".svg") else None)


if __name__ == "__main__":
    main()
