#!/usr/bin/python3
"""The tables of a whole benchmark run: bench/RESULTS.md with every result
line, and the README's short table with one row per area (its median ratio
and its worst row) that points to it.

    bench/support/results_table.py BENCH-RESULTS.json [BENCH-RESULTS.json ...]

takes the bench-results.json of one or more whole runs of the runner (the
best of them is kept row by row, as combine says) and writes both tables;
run_peers.py calls the same functions after a whole run of its own."""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peerbench import REPO, duration, line  # noqa: E402

RESULTS_MD = os.path.join(REPO, "bench", "RESULTS.md")
README = os.path.join(REPO, "README.md")
BEGIN = "<!-- bench summary: written by scripts/run-bench, do not edit -->"
END = "<!-- end of bench summary -->"


def keyed(records):
    """Each record by (bench, work, peer, how many such came before it)."""
    seen, out = {}, {}
    for r in records:
        k = (r["bench"], r["work"], r["peer"])
        seen[k] = seen.get(k, 0) + 1
        out[k + (seen[k],)] = r
    return out


def combine(passes):
    """One record per row of several runs: our least time that is above zero
    and the peer's least time, each a best of more runs, as every benchmark
    takes its best; agreed is "no" where any run disagreed. Rows in the order
    of the first run that has them."""
    rows, order = {}, []
    for records in passes:
        for k, r in keyed(records).items():
            if k not in rows:
                rows[k] = []
                order.append(k)
            rows[k].append(r)
    out = []
    for k in order:
        runs = rows[k]
        timed = [r for r in runs if r["ours_s"] is not None and r["ours_s"] > 0]
        best = min(timed, key=lambda r: r["ours_s"]) if timed else runs[0]
        peers = [r["peer_s"] for r in runs if r["peer_s"] is not None]
        theirs = min(peers) if peers else None
        ours = best["ours_s"]
        ratio = ours / theirs if ours is not None and ours > 0 and theirs else None
        verdicts = [r["agreed"] for r in runs if r["agreed"] is not None]
        agreed = (all(verdicts) if verdicts else None)
        r = dict(best, peer_s=theirs, ratio=ratio, agreed=agreed)
        r["line"] = line(r["work"], ours, r["peer"], theirs, ratio, agreed, r["detail"])
        out.append(r)
    return out


def area(record):
    return record["bench"].split("/")[1]


def cell(text):
    return str(text).replace("|", "\\|")


def seconds(s):
    return duration(s).strip() if s is not None else "-"


def run_words(info):
    """The run in words: commit, date, processors, the engine's build, runs,
    loads and the peers' threads (their BLAS alone in the records of runs that
    kept no more)."""
    passes = info.get("passes") or [{"load_start": info.get("load"), "load_end": None}]
    loads = "; ".join("%s at the start%s" % (p["load_start"], "" if p.get("load_end") is None
                                             else ", %s at the end" % p["load_end"]) for p in passes)
    built = "; the engine built %s" % info["build_type"] if info.get("build_type") else ""
    threads = ("every peer on one thread, as the engine: %s" % info["peer_threads"] if info.get("peer_threads")
               else "numpy and scipy on %s" % info["peer_blas"])
    return ("commit %s%s, %s, %d processors%s; %s; the machine's load (one-minute average) %s; %s"
            % (info["commit"], " with uncommitted changes" if info.get("uncommitted") else "", info["started"],
               info["processors"], built, "one run of the runner" if len(passes) == 1 else
               "the best of %d runs of the runner, row by row" % len(passes),
               loads if len(passes) == 1 else "in the runs: " + loads, threads))


def results_md(info, records, failed):
    rows = ["| benchmark | work | ours | peer | peer's time | ours / peer | agreed | detail |",
            "| --- | --- | ---: | --- | ---: | ---: | --- | --- |"]
    for r in records:
        peer = "-" if r["peer"] is None else r["peer"]
        theirs = "-" if r["peer"] is None else ("absent" if r["peer_s"] is None else seconds(r["peer_s"]))
        rows.append("| `%s` | %s | %s | %s | %s | %s | %s | %s |" % (
            r["bench"][len("bench/"):-len(".py")], cell(r["work"]), seconds(r["ours_s"]), cell(peer), theirs,
            "-" if r["ratio"] is None else "%.2f" % r["ratio"],
            "-" if r["agreed"] is None else ("yes" if r["agreed"] else "no"), cell(r["detail"])))
    text = ["# Benchmark results", "",
            "Every benchmark that sets the engine beside a peer on the same work, as `scripts/run-bench` "
            "ran them: %s. Times are each side's best; the ratio is ours / peer (below 1 we are the "
            "faster); agreed is the benchmark's own comparison of the results, - where it makes none. A "
            "row without a peer holds our time to its goal. The README keeps the short table." % run_words(info),
            ""] + rows
    if failed:
        text += [""] + ["Failed: `%s`, %s." % (b["bench"], b["reason"]) for b in failed]
    return "\n".join(text) + "\n"


def summary(info, records):
    """The README's short table: per area the median of its ratios and its
    worst row; then the rows without a peer with their goals."""
    areas = {}
    for r in records:
        areas.setdefault(area(r), []).append(r)
    rows = ["| area | rows | median ours / peer | worst ours / peer | worst row |",
            "| --- | ---: | ---: | ---: | --- |"]
    alone = []
    for name in sorted(areas):
        ratios = [r for r in areas[name] if r["ratio"] is not None]
        alone += [r for r in areas[name] if r["peer"] is None]
        if not ratios:
            continue
        worst = max(ratios, key=lambda r: r["ratio"])
        rows.append("| `%s` | %d | %.2f | %.2f | %s (%s) |" % (
            name, len(ratios), statistics.median(r["ratio"] for r in ratios), worst["ratio"], cell(worst["work"]),
            cell(worst["peer"])))
    text = ["From %s; every row is in [bench/RESULTS.md](bench/RESULTS.md)." % run_words(info), ""] + rows
    if alone:
        text += ["", "| area | without a peer | ours | goal |", "| --- | --- | ---: | --- |"]
        text += ["| `%s` | %s | %s | %s |" % (area(r), cell(r["work"]), seconds(r["ours_s"]),
                                             cell(r["detail"].split(";")[0] if r.get("goal_s") else "-"))
                 for r in alone]
    return "\n".join(text)


def write(info, records, failed, results_path=RESULTS_MD, readme_path=README):
    with open(results_path, "w") as f:
        f.write(results_md(info, records, failed))
    with open(readme_path) as f:
        readme = f.read()
    if BEGIN not in readme or END not in readme:
        raise SystemExit("%s has no bench summary between %r and %r" % (readme_path, BEGIN, END))
    head, rest = readme.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(readme_path, "w") as f:
        f.write(head + BEGIN + "\n" + summary(info, records) + "\n" + END + tail)


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: %s BENCH-RESULTS.json [BENCH-RESULTS.json ...]" % sys.argv[0])
    runs = []
    for path in sys.argv[1:]:
        with open(path) as f:
            runs.append(json.load(f))
    passes = [p for r in runs for p in r.get("passes", [{"load_start": r["load"], "load_end": None}])]
    records = combine([p for r in runs for p in r.get("pass_results", [r["results"]])])
    write(dict(runs[0], passes=passes), records, [b for r in runs for b in r["failed"]])
    print("wrote %s and the summary in %s" % (os.path.relpath(RESULTS_MD, REPO), os.path.relpath(README, REPO)))


if __name__ == "__main__":
    main()
