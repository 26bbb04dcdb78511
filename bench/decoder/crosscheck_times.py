#!/usr/bin/python3
"""Cross-checks the SMF reader with mido: reads `codec_study --times` output
on stdin (name, channel events, playing time in microseconds) and compares
each file's channel event count and time of its last channel event with
mido's."""
import sys

import mido

DIR = "/usr/share/games/openttd/baseset/openmsx/"
worst = 0.0
bad = 0
for line in sys.stdin:
    name, events, micros = line.split()
    midi = mido.MidiFile(DIR + name)
    t = 0.0
    last = 0.0
    count = 0
    for msg in midi:
        t += msg.time
        if not msg.is_meta and msg.type != "sysex":
            last = t
            count += 1
    diff = abs(last * 1e6 - int(micros))
    worst = max(worst, diff)
    if count != int(events) or diff > 1:
        bad += 1
        print(f"{name}: mido {count} events, {last * 1e6:.0f} us; ours {events} events, {micros} us")
print(f"worst playing-time difference: {worst:.3f} us; files that differ: {bad}")
sys.exit(1 if bad else 0)
