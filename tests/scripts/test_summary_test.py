#!/usr/bin/env python3
"""The summary's verdict on the results file of scripts/test.sh."""
import os
import subprocess
import sys
import tempfile
import unittest

SUMMARY = sys.argv.pop(1) if len(sys.argv) > 1 else None

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite>
  <testcase name="A.Passes" status="run"/>
  <testcase name="A.Fails" status="fail"><failure message="x"/></testcase>
  <testcase name="A.Skips" status="run"><skipped/><system-out>a: Skipped
no device here</system-out></testcase>
</testsuite>
"""


class Summary(unittest.TestCase):
    def run_summary(self, rows):
        with tempfile.TemporaryDirectory() as tmp:
            junit = os.path.join(tmp, "run.xml")
            with open(junit, "w", encoding="utf-8") as out:
                out.write(JUNIT)
            results = os.path.join(tmp, "results.tsv")
            with open(results, "w", encoding="utf-8") as out:
                for name, step, with_junit in rows:
                    out.write(f"{name}\t{step}\t{junit if with_junit else ''}\n")
            done = subprocess.run([sys.executable, SUMMARY, results], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_verdicts(self):
        cases = [
            # (rows, exit status)
            ([("dev", "ok", False), ("fuzz", "ok", False)], 0),
            # A build that broke leaves no test results, and still fails.
            ([("dev", "ok", False), ("windows", "build failed", False)], 1),
            ([("minimal-lacks-both", "failed (status 1)", False)], 1),
            ([("asan", "ctest exited 8", True)], 1),
        ]
        for rows, status in cases:
            with self.subTest(rows=rows):
                code, text = self.run_summary(rows)
                self.assertEqual(code, status, text)
                self.assertIn("result: " + ("all passed" if status == 0 else "FAILED"), text)

    def test_names_failed_and_skipped_tests(self):
        code, text = self.run_summary([("dev", "ok", True)])
        self.assertEqual(code, 1, text)
        self.assertIn("dev: 1 passed, 1 failed, 1 skipped", text)
        self.assertIn("  failed: A.Fails", text)
        self.assertIn("  skipped: A.Skips: no device here", text)


if __name__ == "__main__":
    unittest.main()
