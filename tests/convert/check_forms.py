#!/usr/bin/env python3
"""Reads the files that convert_forms_export wrote with mido and midicsv and
checks that both see every event of the stream, at its tick, with its bytes.

midicsv gives every byte back.  mido reads the files strictly, except that
it refuses escaped bytes above 0x7F (a limitation of mido, not of the file):
the file of escapes is read with clip=True, and there only the ticks and the
kind of each event are compared.

Usage: check_forms.py OUTDIR
"""
import os
import shutil
import subprocess
import sys

SKIP = 77

try:
    import mido
except ImportError:
    print("python3-mido is not installed: skipped", file=sys.stderr)
    sys.exit(SKIP)

CHANNEL = {"Note_off_c": 0x80, "Note_on_c": 0x90, "Poly_aftertouch_c": 0xA0, "Control_c": 0xB0,
           "Program_c": 0xC0, "Channel_aftertouch_c": 0xD0, "Pitch_bend_c": 0xE0}


def expected(path):
    events = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            tick, *message = line.split()
            events.append((int(tick), tuple(int(byte, 16) for byte in message)))
    return events


def midicsv_events(path):
    run = subprocess.run(["midicsv", path], capture_output=True, text=True, check=False)
    if run.returncode != 0 or run.stderr.strip():
        raise ValueError(f"midicsv failed ({run.returncode}): {run.stderr.strip()}")
    events = []
    for line in run.stdout.splitlines():
        fields = [field.strip() for field in line.split(",")]
        tick, kind, values = int(fields[1]), fields[2], fields[3:]
        if kind in CHANNEL:
            numbers = [int(value) for value in values]
            if kind == "Pitch_bend_c":
                numbers = [numbers[0], numbers[1] & 0x7F, numbers[1] >> 7]
            events.append((tick, (CHANNEL[kind] | numbers[0], *numbers[1:])))
        elif kind == "System_exclusive":
            data = [int(value) for value in values[1:]]
            if data[-1] != 0xF7:
                raise ValueError(f"tick {tick}: a system exclusive event without its closing F7")
            events.append((tick, (0xF0, *data[:-1])))
        elif kind == "System_exclusive_packet":
            events.append((tick, tuple(int(value) for value in values[1:])))
        elif kind == "Text_t":
            if values != ['""']:
                raise ValueError(f"tick {tick}: text {values} where only empty steps belong")
        elif kind not in ("Header", "Start_track", "End_track", "End_of_file", "Tempo"):
            raise ValueError(f"tick {tick}: unexpected {kind}")
    return events


def mido_events(path, clip):
    """(tick, bytes) of every event; with clip, sysex events as ("sysex",)."""
    events = []
    tick = 0
    for message in mido.MidiFile(path, clip=clip).tracks[0]:
        tick += message.time
        if message.is_meta:
            continue
        if message.type == "sysex":
            events.append((tick, ("sysex",) if clip else (0xF0, *message.data)))
        else:
            events.append((tick, tuple(message.bytes())))
    return events


def kinds(events):
    return [(tick, ("sysex",) if message[0] >= 0xF0 or not is_standard(message) else message)
            for tick, message in events]


def is_standard(message):
    status = message[0]
    return 0x80 <= status <= 0xEF and len(message) == (2 if status & 0xE0 == 0xC0 else 3)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("midicsv") is None:
        print("midicsv is not installed: skipped", file=sys.stderr)
        return SKIP
    failures = 0
    for name, clip in (("sysex_and_long_deltas", False), ("escapes", True)):
        path = os.path.join(sys.argv[1], name + ".mid")
        want = expected(os.path.join(sys.argv[1], name + ".expect"))
        readings = {"midicsv": (lambda: midicsv_events(path), want),
                    "mido": (lambda: mido_events(path, clip), kinds(want) if clip else want)}
        for parser, (read, wanted) in readings.items():
            try:
                got = read()
            except Exception as error:  # any refusal of the parser is a finding
                got = f"cannot read it: {error}"
            if got != wanted:
                failures += 1
                print(f"FAIL {name} ({parser}): {got} instead of {wanted}")
            else:
                print(f"ok   {name} ({parser}): {len(got)} events")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
