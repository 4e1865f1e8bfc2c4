#!/usr/bin/env python3
"""Checks what a unity build could hide or break, without building anything.

The build compiles a target's files in batches (cmake/OrlekUnity.cmake), and a
batch shares one scope: a file that forgets a header another file of its batch
includes still compiles, and two files that define the same file-local name
stop compiling together once a new file shifts the batches. So, from the
build's compile commands (CMAKE_EXPORT_COMPILE_COMMANDS, always on), with the
same flags and precompiled headers, and only as far as the compiler's
front end (-fsyntax-only):

  alone     every batched file on its own, as if there were no batches (the
            files the build compiles on their own it has checked already);
  together  each target's batched files in one unit, as if they all fell into
            one batch, so that no future batching can put two clashing files
            together (the files the target compiles on their own are left out).

  scripts/check-sources.py BUILD_DIR [alone|together|all] [-j N]

Exits 1 and names each failing file or target with the compiler's first lines.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

INCLUDE_LINE = re.compile(r'^#include "(.+)"$')


def syntax_command(command, source):
    """The compile command with its output and input replaced by `source`,
    checked as far as the front end."""
    words = shlex.split(command)
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-MD", "-MMD"):
            continue
        out.append(word)
    return out + ["-fsyntax-only", source]


def read_entries(build_dir):
    path = os.path.join(build_dir, "compile_commands.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def project_root():
    return os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))


def target_of(entry):
    words = shlex.split(entry["command"])
    output = words[words.index("-o") + 1] if "-o" in words else ""
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return match.group(1) if match else None


def collect(build_dir, targets=None):
    """(alone, together): alone is [(source, command)] for every batched file;
    together is {(target, command-shape): [sources]} for the same files."""
    alone = []
    together = {}
    for entry in read_entries(build_dir):
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        command = entry["command"]
        target = target_of(entry)
        if targets and target not in targets:
            continue
        if "/Unity/unity_" in source:
            with open(source, encoding="utf-8") as f:
                batched = [m.group(1) for m in map(INCLUDE_LINE.match, f.read().splitlines()) if m]
            batched = [os.path.realpath(s) for s in batched]
            key = (target, re.sub(r"\S*/Unity/unity_\S*", "", command))
            group = together.setdefault(key, {"command": command, "sources": []})
            group["sources"].extend(batched)
            alone.extend((s, command) for s in batched)
    # The same file can be in several targets (the shared test home file):
    # once is enough on its own.
    seen = set()
    unique = []
    for source, command in alone:
        if source not in seen:
            seen.add(source)
            unique.append((source, command))
    return unique, together


def run(args, cwd):
    result = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return result.returncode, result.stdout


def first_lines(text, count=12):
    lines = [l for l in text.splitlines() if "error" in l or "warning" in l] or text.splitlines()
    return "\n".join(lines[:count])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("mode", nargs="?", default="all", choices=["alone", "together", "all"])
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--target", action="append",
                        help="check only this target's files (may be given again)")
    parser.add_argument("--log-dir", help="also write each failing unit's whole output here")
    options = parser.parse_args()
    build_dir = os.path.realpath(options.build_dir)
    alone, together = collect(build_dir, options.target)

    jobs = []
    scratch_dir = tempfile.TemporaryDirectory(prefix="orlek-check-sources-")
    scratch = scratch_dir.name
    if options.mode in ("alone", "all"):
        for source, command in alone:
            jobs.append((os.path.relpath(source, project_root()), syntax_command(command, source)))
    if options.mode in ("together", "all"):
        for number, ((target, _), group) in enumerate(sorted(together.items())):
            if len(group["sources"]) < 2:
                continue
            unit = os.path.join(scratch, f"{target}-{number}.cxx")
            with open(unit, "w", encoding="utf-8") as f:
                f.writelines(f'#include "{s}"\n' for s in group["sources"])
            jobs.append((f"{target} ({len(group['sources'])} files in one unit)",
                         syntax_command(group["command"], unit)))

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.j)) as pool:
        futures = {pool.submit(run, args, build_dir): name for name, args in jobs}
        for future in concurrent.futures.as_completed(futures):
            status, output = future.result()
            # Warnings count: the build's own warnings stay on, and a clash
            # often shows first as one name shadowing another.
            if status != 0 or re.search(r"\bwarning:", output):
                failures.append((futures[future], output))

    if options.log_dir:
        os.makedirs(options.log_dir, exist_ok=True)
    for name, output in sorted(failures):
        if options.log_dir:
            file_name = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.split(" ")[0]) + ".log"
            with open(os.path.join(options.log_dir, file_name), "w", encoding="utf-8") as f:
                f.write(output)
        print(f"check-sources: {name}:\n{first_lines(output)}\n", file=sys.stderr)
    print(f"check-sources: {len(jobs) - len(failures)} of {len(jobs)} units clean "
          f"({options.mode})", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
