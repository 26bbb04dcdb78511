#!/usr/bin/env python3
"""The set-up scripts as a newcomer meets them: what each group installs,
and the answers that come before anything is installed or built."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(SOURCE, "scripts")


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, **kwargs)


def group(name):
    result = run("bash", os.path.join(SCRIPTS, "deps.sh"), "--print", name)
    assert result.returncode == 0, result.stderr
    return set(result.stdout.split())


class Groups(unittest.TestCase):
    def test_play_installs_only_the_native_player(self):
        play = group("play")
        self.assertTrue({"libfluidsynth-dev", "libzstd-dev", "timgm6mb-soundfont", "cmake"} <= play)
        for heavy in ("emscripten", "chromium", "wine32:i386", "wine", "g++-mingw-w64-i686-posix",
                      "clang-14", "libgtest-dev", "nodejs"):
            self.assertNotIn(heavy, play)

    def test_web_and_windows_stay_apart(self):
        web, windows = group("web"), group("windows")
        self.assertIn("emscripten", web)
        self.assertNotIn("wine32:i386", web)
        self.assertIn("wine32:i386", windows)
        self.assertNotIn("emscripten", windows)

    def test_the_test_group_holds_every_other_group(self):
        everything = group("test")
        for name in ("play", "web", "windows"):
            self.assertLessEqual(group(name), everything, name)
        self.assertIn("jackd2", everything)

    def test_an_unknown_group_is_named(self):
        result = run("bash", os.path.join(SCRIPTS, "deps.sh"), "--print", "everything")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no group 'everything'", result.stderr)


class BeforeBuilding(unittest.TestCase):
    """play.sh answers --help and a missing tune before it installs or builds
    anything: these runs would take minutes otherwise, and leave a log."""

    def test_help_is_usage(self):
        result = run("bash", os.path.join(SCRIPTS, "play.sh"), "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage: scripts/play.sh", result.stdout)
        self.assertNotIn("Building", result.stdout)

    def test_a_missing_tune_is_named_where_the_user_stands(self):
        with tempfile.TemporaryDirectory() as here:
            result = run("bash", os.path.join(SCRIPTS, "play.sh"), "missing.mid", cwd=here)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.strip(), "play.sh: no tune at missing.mid")

    def test_serving_on_a_taken_port_says_so(self):
        node = subprocess.run(["sh", "-c", "command -v node"], capture_output=True, text=True).stdout.strip()
        if not node:
            self.skipTest("no node")
        with socket.socket() as taken, tempfile.TemporaryDirectory() as root:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = run(node, os.path.join(SOURCE, "web", "serve.mjs"), root, "--port", str(port))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"port {port} of 127.0.0.1 is taken", result.stderr)
        self.assertIn("--port", result.stderr)
        self.assertNotIn("    at ", result.stderr)  # no stack trace


if __name__ == "__main__":
    unittest.main()
