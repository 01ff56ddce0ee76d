#!/usr/bin/python3
"""Runs the command blocks of the documentation that are marked as runnable,
and checks what they print where the text quotes it.

    check_docs.py --bin DIR --source DIR --scratch DIR FILE.md...

A fenced block right after the line

    <!-- runnable -->

is a bash script (run with -e and pipefail) that must exit 0. The marker
may say `exit=N` (the block must exit N: an example of a failure) and
`in=source` (the block runs in the source tree, for commands that read the
checkout's files; such a block must write nothing). Every other block of a
document runs in one scratch folder of its own, in the document's order, so
a session builds on the blocks before it. The build's folder (--bin, where
sgihost lies) comes first on PATH, as the README tells the reader to put
build/release.

A fenced block right after

    <!-- output -->

is what the runnable block before it prints, standard output and error
together. Lines are compared without their trailing blanks; `...` in a line
stands for any text within it, and a line of `...` alone for any number of
lines. Blocks without a marker are not run.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

MARKER = re.compile(r"^<!--\s*(runnable|output)((?:\s+[a-z]+=\S+)*)\s*-->\s*$")
FENCE = re.compile(r"^(```+|~~~+)")
TIMEOUT = 300
ROOT = "."  # what the reports' file names are relative to: the source tree


def shown(path):
    return os.path.relpath(path, ROOT)


class Block:
    def __init__(self, path, line, text, options):
        self.path, self.line, self.text, self.options = path, line, text, options
        self.output = None  # (line, text) of the quoted output


def blocks_of(path):
    """The runnable blocks of one document, each with its quoted output."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, problems = [], []
    where = shown(path)
    i = 0
    while i < len(lines):
        marker = MARKER.match(lines[i])
        if not marker:
            # A block without a marker is passed over whole: what it shows
            # (an example of the markers themselves) is not run.
            fence = FENCE.match(lines[i])
            i += 1
            if fence:
                while i < len(lines) and not lines[i].startswith(fence.group(1)):
                    i += 1
                i += 1
            continue
        kind, options = marker.group(1), dict(o.split("=", 1) for o in marker.group(2).split())
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        fence = FENCE.match(lines[j]) if j < len(lines) else None
        if not fence:
            problems.append(f"{where}:{i + 1}: <!-- {kind} --> is not followed by a fenced block")
            i = j
            continue
        end = j + 1
        while end < len(lines) and not lines[end].startswith(fence.group(1)):
            end += 1
        text = "\n".join(lines[j + 1:end])
        if kind == "runnable":
            unknown = set(options) - {"exit", "in"}
            if unknown or options.get("in", "scratch") not in ("scratch", "source") or \
                    not options.get("exit", "0").isdigit():
                problems.append(f"{where}:{i + 1}: unknown marker options: {marker.group(2).strip()}")
            found.append(Block(path, j + 1, text, options))
        elif not found or found[-1].output is not None:
            problems.append(f"{where}:{i + 1}: <!-- output --> follows no runnable block")
        else:
            if options:
                problems.append(f"{where}:{i + 1}: <!-- output --> takes no options")
            found[-1].output = (j + 1, text)
        i = end + 1
    return found, problems


def pattern_of(line):
    return re.compile("^" + ".*".join(re.escape(part) for part in line.split("...")) + "$")


def matches(expected, actual):
    """expected, actual: lists of lines; see the module's text."""
    memo = {}

    def match(e, a):
        if (e, a) in memo:
            return memo[(e, a)]
        if e == len(expected):
            result = a == len(actual)
        elif expected[e] == "...":
            result = any(match(e + 1, k) for k in range(a, len(actual) + 1))
        else:
            result = a < len(actual) and bool(pattern_of(expected[e]).match(actual[a])) and match(e + 1, a + 1)
        memo[(e, a)] = result
        return result

    return match(0, 0)


def trimmed(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def source_state(source):
    """What git says of the checkout's files; None where it is no checkout."""
    try:
        done = subprocess.run(["git", "-C", source, "status", "--porcelain", "--ignored=no"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return done.stdout if done.returncode == 0 else None


def run(block, scratch, source, env):
    """None when the block did as the text says, else what went wrong."""
    where = f"{shown(block.path)}:{block.line}"
    in_source = block.options.get("in") == "source"
    cwd = source if in_source else scratch
    before = source_state(source) if in_source else None
    # A session of its own, so that a block that does not end is ended with
    # everything it started.
    child = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=cwd, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    try:
        stdout, _ = child.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return f"{where}: did not end within {TIMEOUT} s"
    out = stdout.decode("utf-8", "replace")
    # A block run in the checkout may read it, never change it.
    if in_source and source_state(source) != before:
        return f"{where}: changed the checkout (git status differs)\n{indent(block.text)}"
    want = int(block.options.get("exit", "0"))
    if child.returncode != want:
        return f"{where}: exit status {child.returncode}, the text says {want}\n{indent(block.text)}\n  printed:\n{indent(out)}"
    if block.output is not None:
        expected = trimmed(block.output[1])
        if not matches(expected, trimmed(out)):
            return (f"{where}: the output differs from the text's (line {block.output[0]})\n{indent(block.text)}\n"
                    f"  the text says:\n{indent(chr(10).join(expected))}\n  printed:\n{indent(out)}")
    return None


def indent(text):
    return "\n".join("    " + line for line in text.rstrip("\n").split("\n"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the build's folder, first on PATH")
    parser.add_argument("--source", required=True, help="the source tree, for blocks marked in=source")
    parser.add_argument("--scratch", required=True, help="made afresh; a folder per document inside")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    global ROOT
    ROOT = os.path.abspath(args.source)

    env = dict(os.environ)
    env["PATH"] = os.path.abspath(args.bin) + os.pathsep + env.get("PATH", "")
    env.pop("SGIHOST_MODULE", None)
    shutil.rmtree(args.scratch, ignore_errors=True)

    failures, ran = [], 0
    for path in args.files:
        blocks, problems = blocks_of(path)
        failures += problems
        if not blocks:
            continue
        scratch = os.path.join(os.path.abspath(args.scratch), os.path.splitext(os.path.basename(path))[0])
        os.makedirs(os.path.join(scratch, ".tmp"))
        env["TMPDIR"] = os.path.join(scratch, ".tmp")
        # The reader's own files stay out of reach: a block's home is its scratch folder.
        env["HOME"] = scratch
        for block in blocks:
            ran += 1
            failure = run(block, scratch, os.path.abspath(args.source), env)
            print(f"{'FAIL' if failure else 'ok'}   {shown(block.path)}:{block.line}")
            if failure:
                failures.append(failure)
    for failure in failures:
        print("\n" + failure)
    print(f"\n{ran} blocks run, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
