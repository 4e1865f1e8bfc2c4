#!/usr/bin/env python3
"""Checks that a test run left nothing out.

  check-test-coverage.py ctest BUILD_DIR JUNIT
      Every test program the build made (BUILD_DIR/test-binaries.txt) has tests
      in CTest, and CTest's report (JUNIT, from ctest --output-junit) holds a
      result for every test CTest knows, with at least one run test per program.
      A program whose tests cannot be listed, or tests CTest never started,
      fail the check.

  check-test-coverage.py selftest LISTING JUNIT
      Every case of a self-test suite's listing (one "group :: case" per line,
      as the registry queues them) has a passed result in the suite's JUnit
      report, and the report holds no case the listing lacks.

Prints one summary line; exits 1 with the missing names when something is left
out, 2 on unusable input.
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def fail_input(message):
    print(f"check-test-coverage: {message}", file=sys.stderr)
    sys.exit(2)


def read_junit(path):
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        fail_input(f"cannot read the report {path}: {error}")


def report_missing(what, names):
    print(f"check-test-coverage: {len(names)} {what}:", file=sys.stderr)
    for name in names[:50]:
        print(f"  {name}", file=sys.stderr)
    if len(names) > 50:
        print(f"  ... and {len(names) - 50} more", file=sys.stderr)


def check_ctest(build_dir, junit_path):
    try:
        with open(f"{build_dir}/test-binaries.txt", encoding="utf-8") as listing:
            binaries = [line.strip() for line in listing if line.strip()]
    except OSError as error:
        fail_input(f"no list of test programs: {error}")
    if not binaries:
        fail_input("the list of test programs is empty")

    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir,
                           capture_output=True, text=True)
    if shown.returncode != 0:
        fail_input(f"ctest --show-only failed: {shown.stderr.strip()}")
    tests = json.loads(shown.stdout).get("tests", [])

    by_binary = {binary: [] for binary in binaries}
    for test in tests:
        command = test.get("command") or []
        if command and command[0] in by_binary:
            by_binary[command[0]].append(test["name"])

    results = {}
    for case in read_junit(junit_path).iter("testcase"):
        results[case.get("name")] = case.get("status", "run")

    problems = []
    for binary, names in by_binary.items():
        if not names:
            problems.append(f"{binary}: no tests listed")
            continue
        unreported = [name for name in names if name not in results]
        problems += [f"{binary}: {name}: no result" for name in unreported]
        if not any(results.get(name) == "run" for name in names):
            problems.append(f"{binary}: none of its {len(names)} tests ran")
    if problems:
        report_missing("test programs or tests left out of the CTest run", problems)
        sys.exit(1)
    ran = sum(1 for status in results.values() if status == "run")
    print(f"CTest coverage: {len(binaries)} test programs, {len(results)} tests reported, {ran} run")


def check_selftest(listing_path, junit_path):
    try:
        with open(listing_path, encoding="utf-8") as listing:
            listed = [line.rstrip("\n") for line in listing if line.strip()]
    except OSError as error:
        fail_input(f"no listing of the suite: {error}")
    if not listed:
        fail_input(f"the listing {listing_path} is empty")

    # The report names a case's group as "<program> :: <group>".
    reported = {}
    for case in read_junit(junit_path).iter("testcase"):
        group = case.get("classname", "").split(" :: ", 1)[-1]
        passed = case.find("failure") is None and case.find("error") is None
        reported[f"{group} :: {case.get('name')}"] = passed

    missing = [name for name in listed if name not in reported]
    failed = [name for name in listed if reported.get(name) is False]
    unlisted = sorted(set(reported) - set(listed))
    if missing or failed or unlisted:
        if missing:
            report_missing("listed cases never ran", missing)
        if failed:
            report_missing("listed cases failed", failed)
        if unlisted:
            report_missing("reported cases the listing lacks", unlisted)
        sys.exit(1)
    print(f"Self-test coverage: all {len(listed)} listed cases ran and passed ({listing_path})")


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "ctest":
        check_ctest(arguments[1], arguments[2])
    elif len(arguments) == 3 and arguments[0] == "selftest":
        check_selftest(arguments[1], arguments[2])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv[1:])
