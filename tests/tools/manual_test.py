#!/usr/bin/env python3
"""The manual page against the program: groff reads it without a warning,
it has a section for every command `wqmd --help` lists, each section names
exactly the options that command's --help names, and the environment
variables and exit statuses the help texts mention are all documented.

Usage: manual_test.py WQMD PAGE"""
import re
import shutil
import subprocess
import sys
import unittest

WQMD, PAGE = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
SKIP = 77

OPTION = re.compile(r"(?<![\w-])(--[a-z0-9][a-z0-9-]*|-[a-zA-Z])(?![\w-])")
VARIABLE = re.compile(r"\b((?:WQMD|ALSA|JACK)_[A-Z0-9_]+)\b")
STATUS_NAME = re.compile(r"^WQMD_(ERR|ST|OK|STATE|REC)_?")


def help_text(*args):
    result = subprocess.run([WQMD, *args, "--help"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, (args, result.stderr)
    return result.stdout


def commands():
    text = help_text()
    listed = text.split("Commands:", 1)[1].split("\n\n", 1)[0]
    return sorted({m.group(1) for m in re.finditer(r"^  ([a-z][a-z-]*)\b", listed, re.M)})


def page_text():
    # No hyphenation and long lines, so that every word stands whole.
    result = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", "-rLL=300n", PAGE],
                            capture_output=True, text=True, check=True)
    return result.stdout


def sections(text):
    """The page's subsections of COMMANDS, by command name, and its top sections by title."""
    commands_part = text.split("\nCOMMANDS\n", 1)[1].split("\nFILES\n", 1)[0]
    found = {}
    for match in re.finditer(r"^   wqmd (\S+)\n(.*?)(?=^   wqmd |\Z)", commands_part, re.M | re.S):
        found[match.group(1)] = match.group(2)
    tops = dict(re.findall(r"^([A-Z][A-Z ]+)\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S))
    return found, tops


def options(text):
    return {o for o in OPTION.findall(text) if o not in ("-h", "--help")}


class Manual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = page_text()
        cls.commands, cls.tops = sections(cls.text)

    def test_groff_reads_it_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", PAGE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")

    def test_every_command_has_its_section(self):
        self.assertEqual(sorted(self.commands), commands(), "docs/wqmd.1 needs a section per command")

    def test_each_section_names_the_options_of_its_help(self):
        for command in commands():
            with self.subTest(command=command):
                self.assertEqual(options(self.commands.get(command, "")), options(help_text(command)),
                                 "docs/wqmd.1 and `wqmd %s --help` name different options" % command)

    def test_the_variables_the_help_mentions_are_documented(self):
        mentioned = set()
        for args in [()] + [(c,) for c in commands()]:
            mentioned |= {v for v in VARIABLE.findall(help_text(*args)) if not STATUS_NAME.match(v)}
        documented = set(VARIABLE.findall(self.tops.get("ENVIRONMENT", "")))
        self.assertLessEqual(mentioned, documented, "document them under ENVIRONMENT in docs/wqmd.1")

    def test_the_exit_statuses_are_documented(self):
        said = help_text().split("Exit", 1)[1]
        statuses = set(re.findall(r"\b(0|1|2|1[0-9]{2})\b", said))
        documented = set(re.findall(r"^       ([0-9]+)\b", self.tops.get("EXIT STATUS", ""), re.M))
        self.assertEqual(statuses, documented)


if __name__ == "__main__":
    if not shutil.which("groff"):
        print("no groff on this machine")
        sys.exit(SKIP)
    unittest.main()
