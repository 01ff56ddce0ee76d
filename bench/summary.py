#!/usr/bin/python3
"""Tabulates a JSON report of sgi_bench: the median of each case, its rate in
bytes of pixels per second, and for loads and saves the ratio of its time to
that of memcpy of the same number of bytes.

    summary.py REPORT.json [BEFORE.json]

With a second report, a column shows the rate of the same case there.
"""
import json
import sys


def medians(path):
    with open(path) as f:
        report = json.load(f)
    cases = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "").replace("/iterations:1", "")
        cases[name] = b
    return cases


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def rate(b):
    r = b.get("bytes_per_second")
    if r is None:
        return ""
    return "%.2f GB/s" % (r / 1e9) if r >= 1e9 else "%.0f MB/s" % (r / 1e6)


def main():
    now = medians(sys.argv[1])
    before = medians(sys.argv[2]) if len(sys.argv) > 2 else {}
    rows = []
    for name, b in now.items():
        if name.startswith("peak/"):
            continue
        ratio = ""
        parts = name.split("/")
        if parts[0] in ("load", "save", "read_file", "map_file"):
            floor = now.get("memcpy/" + parts[1])
            if floor:
                ratio = "%.1f x" % (seconds(b) / seconds(floor))
        earlier = rate(before[name]) if name in before else ""
        rows.append((name, "%.2f ms" % (seconds(b) * 1e3) if b.get("time_unit") == "ms" else "", rate(b), ratio, earlier))
    header = ("case", "time", "rate", "time / memcpy", "rate before") if before else ("case", "time", "rate", "time / memcpy")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(r[: len(header)]) + " |")
    peaks = [(n, b) for n, b in now.items() if n.startswith("peak/")]
    if peaks:
        print()
        print("| case | peak bytes | of which row tables | peak less tables |")
        print("|---|---|---|---|")
        for n, b in peaks:
            print("| %s | %d | %d | %d |" % (n, b["peak_bytes"], b["table_bytes"], b["peak_less_tables"]))


if __name__ == "__main__":
    main()
