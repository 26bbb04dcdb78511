#!/usr/bin/python3
"""Cross-checks the writer and the decoder with mido: reads `codec_study
--times` output on stdin (name, channel events written, playing time in
milliseconds as the decoder plays the stream, to the end of the last track)
and compares each file's channel event count and its length (the time of its
last event, end of track included) with mido's.  The decoder plays at whole
milliseconds within 1 ms of the file's times."""
import sys

import mido

DIR = "/usr/share/games/openttd/baseset/openmsx/"
worst = 0.0
bad = 0
for line in sys.stdin:
    name, events, millis = line.split()
    midi = mido.MidiFile(DIR + name)
    count = sum(1 for msg in midi if not msg.is_meta and msg.type != "sysex")
    last = midi.length
    diff = abs(last * 1e3 - int(millis))
    worst = max(worst, diff)
    if count != int(events) or diff >= 1:
        bad += 1
        print(f"{name}: mido {count} events, {last * 1e3:.3f} ms; ours {events} events, {millis} ms")
print(f"worst playing-time difference: {worst:.3f} ms; files that differ: {bad}")
sys.exit(1 if bad else 0)
