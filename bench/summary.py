#!/usr/bin/python3
"""Tabulates JSON reports of sgi_bench: the median time of each case, its
rate in bytes of pixels per second, and for loads, saves and the file
floors the ratio of its time to that of memcpy of the same number of bytes.

    summary.py REPORT.json... [--before REPORT.json...]

Several reports (of runs taken in turn, say) give the median over all
their repetitions. With --before, a column shows the rate of each case in
those reports too.
"""
import json
import statistics
import sys


def medians(paths):
    times, rates, counters, units = {}, {}, {}, {}
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        for b in report["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = b.get("run_name", b["name"]).replace("/real_time", "").replace("/iterations:1", "")
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            times.setdefault(name, []).append(b["real_time"] * scale)
            if "bytes_per_second" in b:
                rates.setdefault(name, []).append(b["bytes_per_second"])
            elif "items_per_second" in b:
                # Calls per second (lookup/, kernel/), told apart by sign.
                rates.setdefault(name, []).append(-b["items_per_second"])
            counters[name] = b
            units[name] = b.get("time_unit")
    cases = {}
    for name in times:
        cases[name] = {
            "seconds": statistics.median(times[name]),
            "rate": statistics.median(rates[name]) if name in rates else None,
            "unit": units[name],
            "raw": counters[name],
        }
    return cases


def rate(r):
    if r is None:
        return ""
    if r < 0:
        return "%.1f M calls/s" % (-r / 1e6)
    return "%.2f GB/s" % (r / 1e9) if r >= 1e9 else "%.0f MB/s" % (r / 1e6)


def main():
    args = sys.argv[1:]
    before_paths = []
    if "--before" in args:
        at = args.index("--before")
        args, before_paths = args[:at], args[at + 1:]
    now = medians(args)
    before = medians(before_paths) if before_paths else {}
    header = ["case", "time", "rate", "time / memcpy"]
    if before:
        header += ["rate before", "time / memcpy before"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name, b in now.items():
        if name.startswith("peak/"):
            continue
        parts = name.split("/")

        def ratio(cases, case):
            floor = cases.get("memcpy/" + parts[1])
            if parts[0] in ("load", "save", "read_file", "map_file", "write_rows") and floor and case:
                return "%.1f x" % (case["seconds"] / floor["seconds"])
            return ""

        row = [name, "%.2f ms" % (b["seconds"] * 1e3) if b["unit"] == "ms" else "", rate(b["rate"]), ratio(now, b)]
        if before:
            earlier = before.get(name)
            row += [rate(earlier["rate"]) if earlier else "", ratio(before, earlier)]
        print("| " + " | ".join(row) + " |")
    peaks = [(n, b["raw"]) for n, b in now.items() if n.startswith("peak/")]
    if peaks:
        print()
        print("| case | peak bytes | of which row tables | peak less tables |")
        print("|---|---|---|---|")
        for n, b in peaks:
            print("| %s | %d | %d | %d |" % (n, b["peak_bytes"], b["table_bytes"], b["peak_less_tables"]))


if __name__ == "__main__":
    main()
