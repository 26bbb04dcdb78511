#!/usr/bin/env python3
"""Reads back the Standard MIDI Files that corpus_export wrote, with parsers
that are not ours (mido and midicsv), and compares them with the original
files: the same channel events (and SysEx messages of up to 9 data bytes) in
the same order, at the same ticks once
rescaled to the original timebase (the converted ticks are the writer's tick
scale times the original's; the writer chooses its own timebase and tempos to
keep every event within a millisecond), the end of the original's longest
track carried as a silent note-on of key 0 where it lies after the last
channel event, and a playing time within 1 ms of the original's and of the
one WqMDGetStreamInfo gave for the Kru stream.

Usage: check_corpus.py MANIFEST
MANIFEST lines: converted path, original path, duration in ms, the writer's
tick scale (tab-separated).
"""
import shutil
import subprocess
import sys

SKIP = 77

try:
    import mido
except ImportError:
    print("python3-mido is not installed: skipped", file=sys.stderr)
    sys.exit(SKIP)

TOLERANCE_MS = 1.0
SHORT_SYSEX = 9  # the most data bytes a Kru message holds beside F0
SILENT = (0x90, 0, 0)


def mido_events(path, with_end=False):
    """(division, [(tick, message bytes)], playing time in ms) of a file;
    with_end adds the silent message at the end of the longest track where
    that lies after the last channel event, as the Kru writer does."""
    midi = mido.MidiFile(path)
    events = []
    tick = 0
    for message in mido.merge_tracks(midi.tracks):
        tick += message.time
        if message.is_meta:
            continue
        if message.type != "sysex":
            events.append((tick, tuple(message.bytes())))
        elif len(message.data) <= SHORT_SYSEX:
            # A stream carries these, and the conversion writes them back.
            events.append((tick, (0xF0, *message.data)))
    end = max(sum(message.time for message in track) for track in midi.tracks) if midi.tracks else 0
    if with_end and end > (events[-1][0] if events else 0):
        events.append((end, SILENT))
    return midi.ticks_per_beat, events, midi.length * 1000.0


# midicsv record name -> (status high nibble, number of value fields)
MIDICSV_CHANNEL = {
    "Note_off_c": (0x80, 2),
    "Note_on_c": (0x90, 2),
    "Poly_aftertouch_c": (0xA0, 2),
    "Control_c": (0xB0, 2),
    "Program_c": (0xC0, 1),
    "Channel_aftertouch_c": (0xD0, 1),
    "Pitch_bend_c": (0xE0, 1),
}


def midicsv_events(path):
    """(division, [(tick, message bytes)]) as midicsv reads the file."""
    run = subprocess.run(["midicsv", path], capture_output=True, text=True, check=False)
    if run.returncode != 0 or run.stderr.strip():
        raise ValueError(f"midicsv failed ({run.returncode}): {run.stderr.strip()}")
    division = None
    events = []
    for line in run.stdout.splitlines():
        fields = [field.strip() for field in line.split(",")]
        if len(fields) < 3:
            continue
        kind = fields[2]
        if kind == "Header":
            division = int(fields[5])
        elif kind in MIDICSV_CHANNEL:
            status, count = MIDICSV_CHANNEL[kind]
            channel = int(fields[3])
            values = [int(value) for value in fields[4:4 + count]]
            if kind == "Pitch_bend_c":
                values = [values[0] & 0x7F, values[0] >> 7]
            events.append((int(fields[1]), (status | channel, *values)))
        elif kind == "System_exclusive":
            data = [int(value) for value in fields[4:]]
            if len(data) > SHORT_SYSEX + 1 or data[-1] != 0xF7:
                raise ValueError("a SysEx event longer than a stream carries, or without its F7")
            events.append((int(fields[1]), (0xF0, *data[:-1])))
        elif kind == "System_exclusive_packet":
            raise ValueError("a SysEx packet where only whole messages belong")
    if division is None:
        raise ValueError("midicsv gave no header record")
    return division, events


def rescaled(events, tick_scale):
    """The events at the original timebase; None at the first tick that does
    not fall on an original tick."""
    out = []
    for tick, message in events:
        scaled, rest = divmod(tick, tick_scale)
        if rest:
            return None, tick
        out.append((scaled, message))
    return out, None


def first_difference(ours, theirs):
    for index, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return f"event {index}: {a} instead of {b}"
    return f"{len(ours)} events instead of {len(theirs)}"


def check(converted, original, duration_ms, tick_scale):
    problems = []
    deviation = None
    _, expected, original_ms = mido_events(original, with_end=True)
    if abs(original_ms - duration_ms) > TOLERANCE_MS:
        problems.append(f"the stream measures {duration_ms} ms, the original lasts {original_ms:.1f} ms")
    if not expected:
        problems.append("the original has no channel events")
    readings = {}
    try:
        division, events, length_ms = mido_events(converted)
        readings["mido"] = (division, events)
        deviation = abs(length_ms - original_ms)
        if deviation > TOLERANCE_MS:
            problems.append(f"mido plays {length_ms:.1f} ms, the original {original_ms:.1f} ms")
    except Exception as error:  # any refusal of the parser is a finding
        problems.append(f"mido cannot read it: {error}")
    try:
        readings["midicsv"] = midicsv_events(converted)
    except Exception as error:
        problems.append(f"midicsv cannot read it: {error}")
    for parser, (division, events) in readings.items():
        scaled, bad_tick = rescaled(events, tick_scale)
        if scaled is None:
            problems.append(f"{parser}: tick {bad_tick} is not a multiple of the tick scale {tick_scale}")
        elif scaled != expected:
            problems.append(f"{parser}: {first_difference(scaled, expected)}")
    return problems, len(expected), deviation


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("midicsv") is None:
        print("midicsv is not installed: skipped", file=sys.stderr)
        return SKIP
    with open(sys.argv[1], encoding="utf-8") as manifest:
        entries = [line.rstrip("\n").split("\t") for line in manifest if line.strip()]
    if not entries:
        print("the manifest lists no files", file=sys.stderr)
        return 1
    failures = 0
    worst = 0.0
    for converted, original, duration, tick_scale in entries:
        problems, count, deviation = check(converted, original, int(duration), int(tick_scale))
        worst = max(worst, deviation or 0.0)
        name = converted.rsplit("/", 1)[-1]
        if problems:
            failures += 1
            print(f"FAIL {name}: " + "; ".join(problems))
        else:
            print(f"ok   {name}: {count} channel events, {int(duration)} ms")
    print(f"{len(entries) - failures} of {len(entries)} files read back by mido and midicsv as the originals; "
          f"largest playing-time difference {worst:.3f} ms")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
