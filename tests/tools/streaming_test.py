#!/usr/bin/env python3
"""Streaming from the network as the README shows it: a Kru stream served
slowly from a local web server, fetched by curl and piped into
`wqmd play -`.  The play buffers until its pre-roll is stored, plays, and
bridges the gaps of the slow link with breaks ("waiting for data") until the
whole tune has played.

Usage: streaming_test.py WQMD"""
import http.server
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def dense_smf():
    """Nine seconds of notes dense enough to fill about ten music records."""
    rng = random.Random(1)
    track = bytearray(b"\x00\xFF\x51\x03\x07\xA1\x20")  # 120 bpm
    for i in range(12 * 700):
        key, channel = rng.randrange(36, 96), i % 15
        track += vlq(1) + bytes([0x90 | channel, key, rng.randrange(1, 127)])
        track += vlq(0) + bytes([0x80 | channel, key, 0])
    track += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


def serve_slowly(data, seconds):
    """A server on loopback that sends DATA in 256-byte pieces over SECONDS."""
    pause = seconds * 256 / len(data)

    class Slow(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for at in range(0, len(data), 256):
                self.wfile.write(data[at:at + 256])
                self.wfile.flush()
                time.sleep(pause)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    wqmd = sys.argv[1]
    curl = shutil.which("curl")
    if not curl:
        print("no curl on this machine")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        smf = os.path.join(work, "dense.mid")
        with open(smf, "wb") as out:
            out.write(dense_smf())
        kru = subprocess.run([wqmd, "encode", smf, "-o", "-"], check=True, capture_output=True).stdout
        server = serve_slowly(kru, 16.0)
        url = f"http://127.0.0.1:{server.server_address[1]}/dense.kru"
        env = dict(os.environ, WQMD_MIDI_OUT="record")
        # The README's pipeline, with a pre-roll of one second.
        result = subprocess.run(["sh", "-c", f'"{curl}" -s "{url}" | "{wqmd}" play - --backlog 1000'],
                                capture_output=True, text=True, env=env, timeout=120)
        server.shutdown()
    states = [line.split("  ")[0].split(" 0:")[0].strip()
              for line in result.stderr.replace("\r", "\n").splitlines()]
    states = [s for s in states if s in ("buffering", "playing", "waiting for data")]
    # Each state once, in the order it first appears: the play buffers
    # first, then plays and breaks (a loaded machine may show a break before
    # the first line that says playing).
    order = list(dict.fromkeys(states))
    ok = (result.returncode == 0 and order[:1] == ["buffering"] and "playing" in order
          and "waiting for data" in order)
    if not ok:
        print(f"exit {result.returncode}; states in order: {order}")
        print(result.stderr)
        return 1
    print(f"buffering, playing and {states.count('waiting for data')} lines of breaks; the whole tune played")
    return 0


if __name__ == "__main__":
    sys.exit(main())
