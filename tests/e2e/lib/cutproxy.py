#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 between a peer client and a peer, reading the packets that pass.

  cutproxy.py LISTEN_PORT TARGET_PORT STATS_FILE [--cut DIR:CODE:BYTES] [--hold DIR:CODE:BYTES]
              [--limit SECONDS]

Each connection is relayed packet by packet (the header's code and length are always in the
clear). When it ends, one line is appended to STATS_FILE:
  conn=N c2s=BYTES s2c=BYTES body_c2s=BYTES body_s2c=BYTES codes_c2s=... codes_s2c=...
body_* counts the file bytes of body packets (416 and 418: payload minus the 4-byte marker; the
benchmarks and tests run without compression and key, so that is the file's bytes).

--cut DIR:CODE:BYTES (once, on the first connection that gets there; DIR is c2s or s2c): once the next packet of code
CODE would carry the body bytes of that direction past BYTES (CODE 416/418), or right after the
first packet of CODE (another code, BYTES 0), both sides are closed: the connection breaks
there. --hold is the same, but the relay stops passing anything on and keeps both sockets open,
writing STATS_FILE.held, so that a test can kill a process at that exact point.

The relay ends after --limit seconds (default 300), so a test never leaves it behind.
"""
import selectors
import socket
import struct
import sys
import time

HEADER = 20
BODY_CODES = (416, 418)


def parse_rule(text):
    direction, code, limit = text.split(":")
    assert direction in ("c2s", "s2c")
    return direction, int(code), int(limit)


class Rule:
    """The one cut or hold of a run, armed until a connection trips it."""

    def __init__(self, cut, hold):
        self.rule = cut or hold
        self.is_hold = hold is not None


class Relay:
    def __init__(self, number, client, target_port, rule, stats):
        self.number = number
        self.stats = stats
        self.sides = {"c2s": client, "s2c": socket.create_connection(("127.0.0.1", target_port))}
        self.buffers = {"c2s": b"", "s2c": b""}
        self.total = {"c2s": 0, "s2c": 0}
        self.body = {"c2s": 0, "s2c": 0}
        self.codes = {"c2s": {}, "s2c": {}}
        self.shared = rule
        self.holding = False
        self.closed = False

    def source(self, direction):
        # c2s data is read from the client socket and written to the server socket.
        return self.sides["c2s"] if direction == "c2s" else self.sides["s2c"]

    def sink(self, direction):
        return self.sides["s2c"] if direction == "c2s" else self.sides["c2s"]

    def feed(self, direction, data):
        if self.holding:
            return
        self.buffers[direction] += data
        out = b""
        buf = self.buffers[direction]
        while len(buf) >= HEADER:
            code, _flags, length = struct.unpack_from("<iii", buf, 8)
            if length < 0 or len(buf) < HEADER + length:
                break
            if self.triggered(direction, code, length):
                self.sink(direction).sendall(out)
                self.buffers[direction] = b""
                self.trip()
                return
            packet, buf = buf[: HEADER + length], buf[HEADER + length :]
            out += packet
            self.total[direction] += len(packet)
            self.codes[direction][code] = self.codes[direction].get(code, 0) + 1
            if code in BODY_CODES:
                self.body[direction] += max(0, length - 4)
            if self.after(direction, code):
                self.sink(direction).sendall(out)
                self.buffers[direction] = b""
                self.trip()
                return
        self.buffers[direction] = buf
        if out:
            self.sink(direction).sendall(out)

    def triggered(self, direction, code, length):
        if not self.shared.rule:
            return False
        rule_dir, rule_code, limit = self.shared.rule
        if direction != rule_dir or code != rule_code or code not in BODY_CODES:
            return False
        return self.body[direction] + max(0, length - 4) > limit

    def after(self, direction, code):
        if not self.shared.rule:
            return False
        rule_dir, rule_code, _ = self.shared.rule
        return direction == rule_dir and code == rule_code and code not in BODY_CODES

    def trip(self):
        self.shared.rule = None
        if self.shared.is_hold:
            self.holding = True
            with open(self.stats + ".held", "w") as f:
                f.write("held\n")
        else:
            self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for s in self.sides.values():
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        codes = {d: ",".join(f"{c}x{n}" for c, n in sorted(self.codes[d].items())) for d in self.codes}
        with open(self.stats, "a") as f:
            f.write(
                f"conn={self.number} c2s={self.total['c2s']} s2c={self.total['s2c']} "
                f"body_c2s={self.body['c2s']} body_s2c={self.body['s2c']} "
                f"codes_c2s={codes['c2s']} codes_s2c={codes['s2c']}\n"
            )


def main():
    args = sys.argv[1:]
    listen_port, target_port, stats = int(args[0]), int(args[1]), args[2]
    cut = hold = None
    limit = 300.0
    i = 3
    while i < len(args):
        if args[i] == "--cut":
            cut = parse_rule(args[i + 1])
        elif args[i] == "--hold":
            hold = parse_rule(args[i + 1])
        elif args[i] == "--limit":
            limit = float(args[i + 1])
        i += 2
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(8)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, None)
    rule = Rule(cut, hold)
    deadline = time.monotonic() + limit
    count = 0
    relays = []
    while time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.2):
            if key.data is None:
                client, _ = listener.accept()
                count += 1
                relay = Relay(count, client, target_port, rule, stats)
                relays.append(relay)
                for direction in ("c2s", "s2c"):
                    sel.register(relay.source(direction), selectors.EVENT_READ, (relay, direction))
                continue
            relay, direction = key.data
            try:
                data = key.fileobj.recv(1 << 16)
            except OSError:
                data = b""
            if not data:
                for d in ("c2s", "s2c"):
                    try:
                        sel.unregister(relay.source(d))
                    except (KeyError, ValueError):
                        pass
                relay.close()
                continue
            try:
                relay.feed(direction, data)
            except OSError:
                pass
            if relay.closed:
                for d in ("c2s", "s2c"):
                    try:
                        sel.unregister(relay.source(d))
                    except (KeyError, ValueError):
                        pass
    for relay in relays:
        relay.close()


if __name__ == "__main__":
    main()
