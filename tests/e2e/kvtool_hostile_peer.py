#!/usr/bin/env python3
"""A hostile peer for kvtool on 127.0.0.1: it answers the handshake and allows browsing, then
sends list pieces of
exactly 4096 bytes (each meaning "more follows") without end, MEGABYTES of them, and closes.

    kvtool_hostile_peer.py KVTOOL MEGABYTES

Runs `kvtool peer ... ls` against it and prints the highest resident memory kvtool reached
(VmHWM, in KiB) on its last line."""

import socket
import struct
import subprocess
import sys
import threading
import time


def packet(code, data):
    payload = data + b"ZUNO"
    return b"TAVO2718" + struct.pack("<iii", code, 0, len(payload)) + payload


def text(value):
    return struct.pack("<i", len(value)) + value


def serve(listener, megabytes):
    conn, _ = listener.accept()
    with conn:
        conn.settimeout(30)
        conn.sendall(packet(8, text(b"hostile") + text(b"1")))
        conn.recv(65536)  # kvtool's Info and its request to browse
        conn.sendall(packet(304, text(b"")))  # browsing allowed
        time.sleep(0.2)  # kvtool asks for the lists
        piece = packet(312, b"p" * 4096)
        burst = piece * 64
        try:
            for _ in range(megabytes * 1024 * 1024 // len(burst)):
                conn.sendall(burst)
        except OSError:
            pass


def main():
    kvtool, megabytes = sys.argv[1], int(sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    server = threading.Thread(target=serve, args=(listener, megabytes), daemon=True)
    server.start()
    tool = subprocess.Popen([kvtool, "peer", f"127.0.0.1:{port}", "--name", "victim", "ls"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    highest = 0
    deadline = time.monotonic() + 120
    while tool.poll() is None and time.monotonic() < deadline:
        try:
            with open(f"/proc/{tool.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        highest = max(highest, int(line.split()[1]))
        except OSError:
            break
        if not server.is_alive():
            break
        time.sleep(0.05)
    tool.kill()
    tool.wait()
    print(highest)


if __name__ == "__main__":
    main()
