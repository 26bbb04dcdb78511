#!/usr/bin/env python3
"""Makes the seed inputs of the fuzz targets (fuzz/corpus/TARGET/) from a few
openmsx tunes: the opening seconds of each, as a cut Standard MIDI File and
as Kru streams (plain and compressed) written by the `wqmd encode` of a
build, each led by the control bytes its target reads first.

    fuzz/make_seeds.py BUILD_DIR     (for instance build/dev)

It needs midicsv/csvmidi and the openttd-openmsx package (scripts/deps.sh).
The seeds are kept small so that the short CI runs start from real music."""
import os
import subprocess
import sys
import tempfile

CORPUS = "/usr/share/games/openttd/baseset/openmsx"
TUNES = {"train_filled_with_cash": 8000, "coconut_run2": 6000, "ultimate_run": 5000}
# Control bytes each target reads before the data (see the target's source).
CONTROL = {
    "stream_input": bytes([0x35, 0x21, 0x07, 0x00, 0x06]),
    "stream_info": bytes([0x35, 0x21, 0x07, 0x00, 0x06, 0x10, 0x40, 0x00]),
    "convert": bytes([0x00, 0x40]),
    "play": bytes([0x35, 0x21, 0x07, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05, 0x88, 0x13, 0x00, 0x00, 0x10, 0x00, 0x00]),
}


def cut_midi(path, ticks, out):
    """The events of every track up to `ticks`, each track ended there, with a
    GS reset (a system exclusive message of 9 data bytes) at the start."""
    rows = subprocess.run(["midicsv", path], check=True, capture_output=True).stdout.decode("latin-1").splitlines()
    kept = []
    for row in rows:
        fields = [f.strip() for f in row.split(",")]
        if fields[2] == "Start_track" and fields[0] == "1":
            kept.append(row)
            kept.append("1, 0, System_exclusive, 10, 65, 16, 66, 18, 64, 0, 127, 0, 65, 247")
        elif fields[2] == "End_track":
            kept.append(f"{fields[0]}, {min(int(fields[1]), ticks)}, End_track")
        elif int(fields[1]) <= ticks and not fields[2].endswith("_t"):
            kept.append(row)
    subprocess.run(["csvmidi", "-", out], input="\n".join(kept).encode("latin-1") + b"\n", check=True)


def music_payloads(kru):
    """The payloads of the long-form music records of a Kru stream."""
    at, found = 8, []
    while at + 3 <= len(kru):
        b0, b1 = kru[at], kru[at + 1]
        if b0 >= 0xC0:
            at += 1
        elif b0 >= 0x80:
            at += 2 + ((b0 & 0x3F) + (b1 & 0xE0) * 2)
        elif b0 == 0 and b1 == 0:
            at += 2
        else:
            n = b0 + b1 * 128
            if kru[at + 2] == 62:
                found.append(kru[at + 3:at + 2 + n])
            at += n + 2
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    wqmd = os.path.join(sys.argv[1], "tools", "wqmd")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        for tune, ticks in TUNES.items():
            mid = os.path.join(work, tune + ".mid")
            cut_midi(os.path.join(CORPUS, tune + ".mid"), ticks, mid)
            streams = {}
            for form, flags in (("plain", ["--plain"]), ("packed", [])):
                kru = os.path.join(work, f"{tune}.{form}.kru")
                subprocess.run([wqmd, "encode", mid, "-o", kru] + flags, check=True, capture_output=True)
                with open(kru, "rb") as f:
                    streams[form] = f.read()
            seeds = {"smf_roundtrip": {tune + ".mid": open(mid, "rb").read()}}
            for target, control in CONTROL.items():
                seeds[target] = {f"{tune}.{form}": control + data for form, data in streams.items()}
            # The codec takes a compressed block after its 4-byte marker, led by
            # a capacity of 40000 and a proper information record.
            blocks = music_payloads(streams["packed"])
            seeds["codec"] = {f"{tune}.block": bytes([0x40, 0x9C, 0x10, 0x00]) + blocks[0][4:]}
            # The music method takes its coded blocks and plain sub-block
            # data alike, led by a capacity of 7000 and a byte to damage.
            plain = music_payloads(streams["plain"])
            seeds["music"] = {f"{tune}.coded": bytes([0x58, 0x1B, 0x07, 0x10]) + blocks[0][4:],
                              f"{tune}.data": bytes([0x58, 0x1B, 0x07, 0x10]) + plain[0]}
            for target, files in seeds.items():
                os.makedirs(os.path.join(here, "corpus", target), exist_ok=True)
                for name, data in files.items():
                    with open(os.path.join(here, "corpus", target, name), "wb") as f:
                        f.write(data)


if __name__ == "__main__":
    main()
