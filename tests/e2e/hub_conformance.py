#!/usr/bin/env python3
"""The hub's requests and answers, run against one hub on 127.0.0.1.

    hub_conformance.py PORT NAME            the whole table (an empty hub is expected)
    hub_conformance.py PORT NAME --no-db    a hub whose database cannot be opened
    hub_conformance.py PORT NAME --connection-limits
                                            the table, then callers that never finish their
                                            request (kvhub's own connection limits)

Every kind of hub (kvhub, hub/kvhub.php) must pass the same table: the status code and the
exact body of every answer, the port test's connection back to the caller, the bound of 1000
addresses, and adds that arrive at the same moment. Prints one line per check and exits 1
when any failed.
"""

import socket
import sys
import threading
import time

PATH = "/hub/kvhub.php"
MAX_NODES = 1000
MAX_PER_SOURCE = 16
SLOW_PER_SOURCE = 32  # kvhub's connections at once from one address
failures = []


def tag(name, value):
    return "482915marovelski/" + name + value + "kelmaris7731/" + name


def status(value):
    return tag("status", value) + "\r\n"


def scan_body(nodes):
    return status("ok") + tag("nodes", "\r\n" + "".join(n + "\r\n" for n in nodes)) + "\r\n"


def enc(adpo):
    """The adpo as the peers send it: points and colon percent-encoded."""
    return adpo.replace(".", "%2E").replace(":", "%3A")


class Hub:
    def __init__(self, port, source="127.0.0.1"):
        self.port = port
        self.source = source  # the loopback address the requests come from

    def From(self, source):
        """The same hub, asked from another loopback address."""
        return Hub(self.port, source)

    def request(self, target, method="GET", body=b""):
        """Sends one HTTP/1.0 request; returns (status code, headers, body text)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=20,
                                      source_address=(self.source, 0)) as s:
            head = f"{method} {target} HTTP/1.0\r\nHost: 127.0.0.1:{self.port}\r\n"
            if body:
                head += f"Content-Length: {len(body)}\r\n"
            s.sendall(head.encode() + b"\r\n" + body)
            data = b""
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                piece = s.recv(65536)
                if not piece:
                    break
                data += piece
        raw_head, _, raw_body = data.partition(b"\r\n\r\n")
        lines = raw_head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return code, headers, raw_body.decode("latin-1")

    def get(self, query):
        return self.request(PATH + "?" + query)

    def answer(self, query):
        """(status code, body) of a GET of the script with the query."""
        code, _, body = self.get(query)
        return code, body


def shown(value):
    text = repr(value)
    return text if len(text) <= 400 else text[:400] + f"... ({len(text)} characters)"


def check(name, expected, actual):
    if expected == actual:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}:\n       expected {shown(expected)}\n       got      {shown(actual)}")
        failures.append(name)


def expect(hub, name, target, code, body, method="GET"):
    try:
        got_code, headers, got_body = hub.request(target, method)
    except OSError as e:
        got_code, headers, got_body = 0, {}, f"no answer: {e}"
    check(name, (code, body), (got_code, got_body))
    if not headers.get("content-type", "").startswith("text/plain"):
        check(name + ": content type", "text/plain", headers.get("content-type"))
    return headers


class Listener:
    """A TCP listener on 127.0.0.1 that accepts and counts connections in a thread."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.accepted += 1
            conn.close()

    def wait_accepted(self, count, seconds=5):
        deadline = time.monotonic() + seconds
        while self.accepted < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.accepted

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


class FullListener:
    """A listener whose accept queue is full: a connection to it neither succeeds nor fails
    until the caller gives up, so a port test runs for its whole time limit."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(2):  # a backlog of 0 still queues one
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(c)
        time.sleep(0.2)

    def close(self):
        for c in self.fillers:
            c.close()
        self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parallel(hub, queries, threads, source=None):
    """Runs the GET queries from several threads at once; returns {query: (code, body)}.
    source(i), when given, names the loopback address the i-th query comes from."""
    index = {q: i for i, q in enumerate(queries)}
    results = {}
    lock = threading.Lock()
    chunks = [queries[i::threads] for i in range(threads)]
    start = threading.Barrier(threads)

    def work(chunk):
        start.wait()
        for q in chunk:
            try:
                asker = hub.From(source(index[q])) if source else hub
                code, body = asker.answer(q)
            except OSError as e:
                code, body = 0, str(e)
            with lock:
                results[q] = (code, body)

    workers = [threading.Thread(target=work, args=(c,)) for c in chunks]
    for w in workers:
        w.start()
    for w in workers:
        w.join(300)
    return results


def listed(hub):
    """The adpos a scan lists, in order."""
    try:
        _, _, body = hub.get("act=scan")
    except OSError:
        return []
    opening, closing = "482915marovelski/nodes", "kelmaris7731/nodes"
    start = body.find(opening)
    end = body.find(closing, start)
    if start < 0 or end < 0:
        return []
    return [line for line in body[start + len(opening) : end].split("\r\n") if line]


def answers(hub):
    err = status("error")
    a, b = "127.0.0.1:7001", "10.1.2.3:7002"
    expect(hub, "scan of an empty hub", PATH + "?act=scan", 200, scan_body([]))

    # Round trip: add (encoded as the peers send it, and plain), scan in order, remove.
    expect(hub, "add encoded", PATH + "?act=add&adpo=" + enc(a), 200, status("yes"))
    expect(hub, "add plain", PATH + "?act=add&adpo=" + b, 200, status("yes"))
    expect(hub, "add again: listed once", PATH + "?act=add&adpo=" + a, 200, status("yes"))
    expect(hub, "add with lower-case escapes", PATH + "?act=add&adpo=127%2e0%2e0%2e1%3a7003",
           200, status("yes"))
    expect(hub, "scan lists in order added", PATH + "?act=scan", 200,
           scan_body([a, b, "127.0.0.1:7003"]))
    expect(hub, "remove", PATH + "?act=remove&adpo=" + enc(a), 200, status("ok"))
    expect(hub, "remove what is gone", PATH + "?act=remove&adpo=" + enc(a), 200, status("ok"))
    expect(hub, "remove never listed", PATH + "?act=remove&adpo=1.1.1.1:1", 200, status("ok"))
    expect(hub, "remove plain", PATH + "?act=remove&adpo=127.0.0.1:7003", 200, status("ok"))
    expect(hub, "scan after removes", PATH + "?act=scan", 200, scan_body([b]))
    expect(hub, "request target of 2035 bytes", PATH + "?act=scan&x=" + "y" * (2035 - 26), 200,
           scan_body([b]))
    expect(hub, "scan ignores adpo", PATH + "?act=scan&adpo=junk", 200, scan_body([b]))

    addr = status("ok") + tag("address", "127.0.0.1") + "\r\n"
    expect(hub, "address", PATH + "?act=address", 200, addr)
    expect(hub, "first of repeated names counts", PATH + "?act=address&act=bogus", 200, addr)
    expect(hub, "empty parts skipped, names decoded", PATH + "?&%61ct=address&", 200, addr)

    # Requests the hub refuses: 400 with status "error", and nothing stored.
    refused = [
        ("no query", PATH),
        ("empty query", PATH + "?"),
        ("empty act", PATH + "?act="),
        ("unknown act", PATH + "?act=bogus"),
        ("act in capitals", PATH + "?act=SCAN"),
        ("name in capitals", PATH + "?ACT=scan"),
        ("add without adpo", PATH + "?act=add"),
        ("add with empty adpo", PATH + "?act=add&adpo="),
        ("remove without adpo", PATH + "?act=remove"),
        ("port without adpo", PATH + "?act=port"),
        ("malformed escape", PATH + "?act=add&adpo=%ZZ"),
        ("cut escape", PATH + "?act=scan&x=%4"),
        ("escaped control byte", PATH + "?act=%0Ascan"),
        ("escaped NUL in adpo", PATH + "?act=add&adpo=1.2.3.4:80%00"),
        ("request target over 2035 bytes", PATH + "?act=scan&x=" + "y" * (2036 - 26)),
    ]
    bad_adpos = ["1.2.3.4", "x", "1.2.3.4:0", "1.2.3.4:00000", "1.2.3.4:65536", "1.2.3.4:99999",
                 "1.2.3.4:123456", "1.2.3.256:80", "1.2.3:80", "1.2.3.4.5:80", "1..3.4:80",
                 "1234.1.1.1:80", "a.b.c.d:80", "1.2.3.4:", ":80", "1.2.3.4:80:1",
                 "1.2.3.4:%2B80", "1.2.3.4:-1", "1.2.3.4:80+", "+1.2.3.4:80", "1.2.3.4%3A8a",
                 "%EF%BC%91.2.3.4:80", "1.2.3.4%20:80",
                 # one spelling per address: no leading zeros
                 "01.2.3.4:5", "1.2.3.4:00005", "1.02.3.4:5", "1.2.3.004:5", "1.2.3.4:05"]
    for adpo in bad_adpos:
        refused.append(("add " + adpo, PATH + "?act=add&adpo=" + adpo))
    refused.append(("remove 1.2.3.4:0", PATH + "?act=remove&adpo=1.2.3.4:0"))
    refused.append(("port 127.0.0.1:99999", PATH + "?act=port&adpo=127.0.0.1:99999"))
    for name, target in refused:
        expect(hub, name, target, 400, err)
    expect(hub, "nothing stored by refused requests", PATH + "?act=scan", 200, scan_body([b]))

    headers = expect(hub, "POST", PATH + "?act=scan", 405, err, method="POST")
    check("POST: Allow header", "GET", headers.get("allow"))
    expect(hub, "a path below the script", PATH + "/x?act=scan", 404, err)


def hold_every_slot(hub, port):
    """Starts 16 port tests of the port that wait their whole time, 0.15 s apart, and while
    they all wait sends port tests of a closed port. Returns the answers to those and to the
    16."""
    held = {}

    def hold(i):
        time.sleep(0.15 * i)
        try:
            held[i] = hub.answer(f"act=port&adpo=127.0.0.1:{port}&n={i}")
        except OSError as e:
            held[i] = (0, str(e))

    holders = [threading.Thread(target=hold, args=(i,)) for i in range(16)]
    for h in holders:
        h.start()
    time.sleep(0.15 * 16)
    probes = []
    for _ in range(15):
        if held:
            break  # one has ended: the slots are no longer all taken
        probes.append(hub.answer(f"act=port&adpo=127.0.0.1:{free_port()}"))
        if probes[-1] == (200, status("busy")):
            break
        time.sleep(0.2)
    for h in holders:
        h.join(60)
    return probes, list(held.values())


def port_tests(hub):
    listener = Listener()
    try:
        target = PATH + "?act=port&adpo=" + enc(f"127.0.0.1:{listener.port}")
        expect(hub, "port test of an open port", target, 200, status("yes"))
        check("port test connected back once", 1, listener.wait_accepted(1))
    finally:
        listener.close()
    expect(hub, "port test of a closed port", PATH + f"?act=port&adpo=127.0.0.1:{free_port()}",
           200, status("no"))
    # Only loopback here: a hub that wrongly tested it would still not leave the machine.
    expect(hub, "port test of another address", PATH + f"?act=port&adpo=127.0.0.2%3A{free_port()}",
           200, status("denied"))
    full = FullListener()
    try:
        expect(hub, "port test that times out", PATH + f"?act=port&adpo=127.0.0.1:{full.port}",
               200, status("no"))
        # 16 tests that wait their whole time hold every slot: a test beyond them is told
        # busy, and the slots are free again once they have ended. A web server with several
        # workers may queue a holder behind another instead of running it at once; then the
        # round sees no busy and is tried again. A hub without the bound never says busy.
        seen = []
        for attempt in range(1, 4):
            probes, held = hold_every_slot(hub, full.port)
            check("16 port tests at once: all no", {(200, status("no"))}, set(held))
            seen += probes
            if (200, status("busy")) in seen:
                print(f"     (busy seen in round {attempt})")
                break
        check("port test beyond 16 at once", True, (200, status("busy")) in seen)
    finally:
        full.close()
    closed = PATH + f"?act=port&adpo=127.0.0.1:{free_port()}"
    expect(hub, "port test after the others ended", closed, 200, status("no"))


def bound_and_concurrency(hub):
    # Many callers adding the same adpo at once: every one is told yes, it is listed once.
    same = "127.0.0.1:7100"
    results = parallel(hub, ["act=add&adpo=" + same + "&n=" + str(i) for i in range(16)], 8)
    check("same adpo added at once: all yes", {(200, status("yes"))}, set(results.values()))
    check("same adpo added at once: listed once", 1, listed(hub).count(same))

    # One caller cannot fill the list: it may have MAX_PER_SOURCE adpos listed at a time.
    one = hub.From("127.4.0.1")
    mine = [f"10.4.0.{i + 1}:6610" for i in range(MAX_PER_SOURCE)]
    for n in mine:
        expect(one, "per source: add " + n, PATH + "?act=add&adpo=" + n, 200, status("yes"))
    expect(one, "per source: one more is full", PATH + "?act=add&adpo=10.4.1.1:6610", 200,
           status("full"))
    expect(hub.From("127.4.0.2"), "per source: another caller adds",
           PATH + "?act=add&adpo=10.4.1.1:6610", 200, status("yes"))
    expect(one, "per source: its own listed adpo is still yes", PATH + "?act=add&adpo=" + mine[0],
           200, status("yes"))
    expect(one, "per source: remove one", PATH + "?act=remove&adpo=" + mine[0], 200, status("ok"))
    expect(one, "per source: room for one", PATH + "?act=add&adpo=10.4.1.2:6610", 200,
           status("yes"))

    # Fill up to 10 below the bound (from many callers), then 40 new adpos at once: exactly 10
    # get in.
    def spread(base):
        return lambda i: f"127.{base}.{i // MAX_PER_SOURCE // 250}.{i // MAX_PER_SOURCE % 250 + 1}"
    before = listed(hub)
    fill = [f"10.0.{i // 250}.{i % 250 + 1}:6610" for i in range(MAX_NODES - 10 - len(before))]
    results = parallel(hub, ["act=add&adpo=" + n for n in fill], 4, spread(1))
    check("fill: all yes", {(200, status("yes"))}, set(results.values()))
    race = [f"10.9.{i // 250}.{i % 250 + 1}:6611" for i in range(40)]
    results = parallel(hub, ["act=add&adpo=" + n for n in race], 4, spread(2))
    got = {n: results["act=add&adpo=" + n] for n in race}
    yes = [n for n in race if got[n] == (200, status("yes"))]
    full = [n for n in race if got[n] == (200, status("full"))]
    check("adds at the bound: yes", 10, len(yes))
    check("adds at the bound: full", 30, len(full))
    nodes = listed(hub)
    check("bound: listed", MAX_NODES, len(nodes))
    check("bound: no adpo twice", len(nodes), len(set(nodes)))
    check("bound: oldest first", before, nodes[: len(before)])
    check("bound: the ones told yes are listed", sorted(yes), sorted(set(nodes) & set(race)))

    expect(hub, "full: another add", PATH + "?act=add&adpo=10.8.0.1:1", 200, status("full"))
    expect(hub, "full: a listed adpo is still yes", PATH + "?act=add&adpo=" + yes[0], 200,
           status("yes"))
    expect(hub, "full: remove", PATH + "?act=remove&adpo=" + enc(fill[0]), 200, status("ok"))
    fresh = hub.From("127.3.0.1")
    expect(fresh, "full: room for one", PATH + "?act=add&adpo=10.8.0.1:1", 200, status("yes"))
    expect(fresh, "full again", PATH + "?act=add&adpo=10.8.0.2:1", 200, status("full"))
    nodes = listed(hub)
    check("newest last", "10.8.0.1:1", nodes[-1])
    check("removed one gone", False, fill[0] in nodes)


def slow_clients(hub):
    """Callers that never finish their request (one byte now and then): each address holds a
    few connections at most, each for a short time, and the others are answered meanwhile."""
    slow = []
    try:
        for _ in range(SLOW_PER_SOURCE):
            s = socket.create_connection(("127.0.0.1", hub.port), timeout=10,
                                         source_address=("127.5.0.1", 0))
            s.sendall(b"G")
            slow.append(s)
        extra = socket.create_connection(("127.0.0.1", hub.port), timeout=10,
                                         source_address=("127.5.0.1", 0))
        try:
            extra.sendall(b"G")
            check("a connection over the per-address cap is closed", b"", extra.recv(100))
        except OSError:
            check("a connection over the per-address cap is closed", True, True)
        finally:
            extra.close()
        started = time.monotonic()
        expect(hub, "answered while slow callers wait", PATH + "?act=address", 200,
               status("ok") + tag("address", "127.0.0.1") + "\r\n")
        for s in slow:
            try:
                s.sendall(b"E")
                gone = s.recv(100) == b""
            except OSError:
                gone = True
            check("a request that does not arrive whole in time is dropped", True, gone)
        check("dropped within the time limit", True, time.monotonic() - started < 8)
    finally:
        for s in slow:
            s.close()


def no_database(hub):
    expect(hub, "scan without database", PATH + "?act=scan", 503, status("error"))
    expect(hub, "add without database", PATH + "?act=add&adpo=1.2.3.4:5", 503, status("error"))
    expect(hub, "address without database", PATH + "?act=address", 200,
           status("ok") + tag("address", "127.0.0.1") + "\r\n")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    hub = Hub(int(sys.argv[1]))
    print(f"--- {sys.argv[2]}")
    if "--no-db" in sys.argv[3:]:
        no_database(hub)
    else:
        answers(hub)
        port_tests(hub)
        bound_and_concurrency(hub)
        if "--connection-limits" in sys.argv[3:]:
            slow_clients(hub)
    if failures:
        print(f"{sys.argv[2]}: {len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
