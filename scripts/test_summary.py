#!/usr/bin/env python3
"""Prints one summary of the test runs of scripts/test.sh.

Usage: test_summary.py RESULTS
RESULTS lines (tab-separated): run name, step status ("ok" or what failed),
the JUnit file that ctest wrote for the run (may be missing).  For each run:
passed, failed and skipped tests, the names of the failed ones and every
skipped test with its reason.  Exit status 1 when anything failed.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case):
    """The reason a test gave for skipping: the line after GoogleTest's
    "Skipped", else the last line it wrote to standard error or output."""
    out = case.find("system-out")
    lines = [line.strip() for line in (out.text or "").splitlines()] if out is not None else []
    for index, line in enumerate(lines):
        if line.endswith(": Skipped") and index + 1 < len(lines) and lines[index + 1]:
            return lines[index + 1]
    for line in reversed(lines):
        if line and not line.startswith("["):
            return line
    return "no reason given"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failed_any = False
    print("=== summary ===")
    with open(sys.argv[1], encoding="utf-8") as results:
        for line in results:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3:
                continue
            name, step, junit = fields
            passed, failed, skipped = 0, [], []
            if junit and os.path.exists(junit):
                for case in ElementTree.parse(junit).getroot().iter("testcase"):
                    status = case.get("status")
                    if status == "notrun" or case.find("skipped") is not None:
                        skipped.append((case.get("name"), skip_reason(case)))
                    elif case.find("failure") is not None or status == "fail":
                        failed.append(case.get("name"))
                    else:
                        passed += 1
            words = f"{passed} passed, {len(failed)} failed, {len(skipped)} skipped"
            if not junit:
                words = "passed" if step == "ok" else step
            elif step != "ok":
                words = f"{step}; " + words
            # A step that failed fails the whole, whether or not ctest wrote
            # anything: a build that broke leaves no test results at all.
            failed_any = failed_any or step != "ok" or bool(failed)
            print(f"{name}: {words}")
            for test in failed:
                print(f"  failed: {test}")
            for test, reason in skipped:
                print(f"  skipped: {test}: {reason}")
    print("result: " + ("FAILED" if failed_any else "all passed"))
    return 1 if failed_any else 0


if __name__ == "__main__":
    sys.exit(main())
