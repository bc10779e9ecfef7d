#!/usr/bin/python3
"""strewmill-view --serve against hostile clients, and strewmill against a
hostile output directory, on 127.0.0.1 only. Every loop is bounded in count
and time; the script stops by itself.

Usage: abuse_test.py STREWMILL_VIEW STREWMILL STREWMILL_WORLDGEN [--full] [--report]

Prints one line per case with its figures. Without --report it exits 1 when
a figure misses its bound:
  - the server's peak RSS stays under 256 MiB throughout;
  - every request of a polite client is answered within 2 s while 200 slow
    clients trickle headers and 50 idle keep-alive connections hold on;
  - 500 of 500 parallel requests are answered;
  - keep-alive requests take under 5 ms each (median);
  - multi-range, huge-body and header-flood requests are refused or
    answered without building large replies;
  - pipelined requests are answered in order, or the connection is closed;
  - a Host that is not the server's is refused (421);
  - SIGTERM stops the server within 1 s while the slow clients hold on;
  - the bake refuses a planted link and a FIFO, exiting 1 in bounded time.
--full runs the slow clients and the floods longer (about 2 minutes).
"""
import os
import re
import resource
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
FULL = "--full" in sys.argv
REPORT = "--report" in sys.argv

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def figure(name, text, ok=True):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {text}", flush=True)


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"VmHWM:\s+(\d+) kB", f.read())
    return int(m.group(1)) / 1024 if m else 0.0


def connect(port, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_reply(s, limit=64 * MiB, deadline=10.0, carry=None):
    """Reads one HTTP reply (Content-Length bodies) or until close; returns
    (status, headers, body, closed). Stops at `limit` bytes or `deadline` s.
    Bytes past the reply (a pipelined next one) are kept in `carry`."""
    data = bytes(carry) if carry else b""
    if carry:
        carry.clear()
    end = time.monotonic() + deadline
    head_end, need, closed = -1, None, False
    while len(data) < limit:
        if head_end < 0:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                m = re.search(rb"\r\ncontent-length:\s*(\d+)", data[:head_end].lower())
                need = head_end + 4 + int(m.group(1)) if m else None
        if need is not None and len(data) >= need:
            break
        if time.monotonic() >= end:
            break
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = s.recv(1 << 16)
        except (socket.timeout, TimeoutError):
            break
        except OSError:
            chunk = b""
        if not chunk:
            closed = True
            break
        data += chunk
    status = int(data[9:12]) if data.startswith(b"HTTP/1.") else 0
    if head_end < 0:
        return status, data, b"", closed
    body_end = need if need is not None else len(data)
    if carry is not None:
        carry.extend(data[body_end:])
    return status, data[:head_end], data[head_end + 4:body_end], closed


def get(port, target, host=None, extra=b"", timeout=10.0):
    host = host or f"127.0.0.1:{port}"
    s = connect(port, timeout)
    try:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n".encode() + extra + b"\r\n")
        return read_reply(s, deadline=timeout)
    finally:
        s.close()


class Server:
    def __init__(self, view, world, bake):
        self.proc = subprocess.Popen([view, "--dat-dir", world, "--bake", bake, "--serve", "--port", "0"],
                                     stderr=subprocess.PIPE, text=True)
        line = ""
        end = time.monotonic() + 30
        while time.monotonic() < end and "http://" not in line:
            line = self.proc.stderr.readline()
            if not line:
                break
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.proc.kill()
            sys.exit(f"no address from the server: {line!r}")
        self.port = int(m.group(1))
        self.peak = float("inf")
        # Drain standard error so the server never blocks on it.
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()

    def alive(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGINT, wait=20):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class Polite:
    """A client that asks for the page's files and API one request at a time
    on fresh connections, recording each answer's time."""

    def __init__(self, port, targets):
        self.port, self.targets = port, targets
        self.times, self.failed = [], 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        i = 0
        while not self.stop.is_set() and i < 10000:
            t0 = time.monotonic()
            try:
                status, _, _, _ = get(self.port, self.targets[i % len(self.targets)], timeout=5)
            except OSError:
                status = 0
            self.times.append(time.monotonic() - t0)
            self.failed += status != 200
            i += 1
            self.stop.wait(0.1)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


class Tricklers:
    """`n` connections that send a request one header byte every `every`
    seconds, and `idle` keep-alive connections that sit after one answer."""

    def __init__(self, port, n, every, idle):
        self.port, self.n, self.every, self.idle_n = port, n, every, idle
        self.socks, self.idle, self.closed = [], [], 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        text = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"
        for _ in range(self.n):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                s.setblocking(False)
                self.socks.append([s, 0])
            except OSError:
                self.closed += 1
        for _ in range(self.idle_n):
            try:
                s = connect(self.port, 2)
                s.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                read_reply(s, deadline=3)
                self.idle.append(s)
            except OSError:
                self.closed += 1
        rounds = 0
        while not self.stop.is_set() and rounds < 1000:
            for entry in self.socks:
                s, at = entry
                if s is None:
                    continue
                try:
                    s.send(text[at % len(text):at % len(text) + 1])
                    entry[1] += 1
                except OSError:
                    s.close()
                    entry[0] = None
                    self.closed += 1
            rounds += 1
            self.stop.wait(self.every)

    def __enter__(self):
        self.thread.start()
        time.sleep(0.5)
        return self

    def idle_closed(self):
        """How many idle keep-alive connections the server has closed."""
        n = 0
        for s in self.idle:
            s.setblocking(False)
            try:
                n += s.recv(1) == b""
            except BlockingIOError:
                pass
            except OSError:
                n += 1
        return n

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)
        for entry in self.socks:
            if entry[0] is not None:
                entry[0].close()
        for s in self.idle:
            s.close()


def case_multirange(srv):
    ranges = ",".join(["0-"] * 2700)
    t0 = time.monotonic()
    status, head, body, _ = get(srv.port, "/leaflet.js", extra=f"Range: bytes={ranges}\r\n".encode(), timeout=10)
    plain = get(srv.port, "/leaflet.js")[2]
    ok = check(len(body) <= 2 * len(plain) + 4096 and status in (200, 206, 400, 416),
               "multi-range reply stays small")
    figure("multi-range (2700 ranges)", f"status {status}, {len(body) / MiB:.2f} MiB read "
           f"(asset {len(plain) / MiB:.2f} MiB) in {time.monotonic() - t0:.2f} s", ok)


def case_large_body(srv):
    cap = (256 if FULL else 32) * MiB
    s = connect(srv.port)
    sent, status = 0, 0
    t0 = time.monotonic()
    try:
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
        chunk = b"100000\r\n" + b"x" * (1 << 20) + b"\r\n"
        s.settimeout(2)
        while sent < cap and time.monotonic() - t0 < (60 if FULL else 15):
            s.sendall(chunk)
            sent += 1 << 20
    except OSError:
        pass
    try:
        status = read_reply(s, deadline=3)[0]
    except OSError:
        pass
    s.close()
    ok = check(status in (405, 413, 400, 0) and sent < cap, "a large body is refused before it is read")
    figure("chunked POST body", f"status {status}; the server took {sent / MiB:.0f} MiB of "
           f"{cap / MiB:.0f} MiB offered before it answered or closed ({time.monotonic() - t0:.2f} s)", ok)


def case_header_flood(srv):
    cap = (256 if FULL else 32) * MiB
    s = connect(srv.port)
    sent, status = 0, 0
    t0 = time.monotonic()
    line = b"X-Flood: " + b"a" * 8180 + b"\r\n"
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        s.settimeout(2)
        while sent < cap and time.monotonic() - t0 < (60 if FULL else 15):
            s.sendall(line)
            sent += len(line)
        s.sendall(b"\r\n")
    except OSError:
        pass
    try:
        status = read_reply(s, deadline=3)[0]
    except OSError:
        pass
    s.close()
    ok = check(sent < cap and status != 200, "a header flood is refused early")
    figure("header flood (8 KiB headers)", f"status {status}; {sent // len(line)} headers, "
           f"{sent / MiB:.1f} MiB sent before the server answered or closed", ok)


def case_slow_clients(srv, targets):
    hold = 30 if FULL else 6
    with Tricklers(srv.port, 200, 1.0 if not FULL else 4.0, 50) as tr:
        with Polite(srv.port, targets) as polite:
            time.sleep(hold)
        worst = max(polite.times) if polite.times else float("inf")
        ok = check(polite.times and worst < 2.0 and polite.failed == 0,
                   "polite requests answered within 2 s beside slow clients")
        figure("200 trickling + 50 idle keep-alive clients",
               f"{len(polite.times)} polite requests in {hold} s, {polite.failed} failed, slowest "
               f"{worst * 1000:.0f} ms; trickling connections closed by the server: {tr.closed}", ok)
        idle = tr.idle_closed()
        ok = check(idle == len(tr.idle), "idle keep-alive connections are closed")
        figure("idle keep-alive connections", f"{idle}/{len(tr.idle)} closed by the server within {hold} s", ok)
        # The server stops on SIGTERM while they hold on.
        srv.peak = peak_rss_mib(srv.proc.pid)
        t0 = time.monotonic()
        code = srv.stop(signal.SIGTERM, wait=20)
        took = time.monotonic() - t0
        ok = check(code == 0 and took < 1.0, "SIGTERM stops the server within 1 s")
        figure("SIGTERM with slow clients connected", f"exit status {code} after {took * 1000:.0f} ms", ok)


def case_parallel(srv, n=500):
    sel = selectors.DefaultSelector()
    answered, conns = 0, []
    t0 = time.monotonic()
    for i in range(n):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", srv.port))
        conns.append(s)
        sel.register(s, selectors.EVENT_WRITE, [i, b"", False])
    end = t0 + 30
    pending = n
    while pending and time.monotonic() < end:
        for key, ev in sel.select(timeout=0.5):
            s, st = key.fileobj, key.data
            if ev & selectors.EVENT_WRITE and not st[2]:
                try:
                    s.send(b"GET /api/search?q=0xA9B4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                    st[2] = True
                    sel.modify(s, selectors.EVENT_READ, st)
                except OSError:
                    sel.unregister(s)
                    pending -= 1
                continue
            try:
                chunk = s.recv(65536)
            except OSError:
                chunk = b""
            st[1] += chunk
            if not chunk:
                answered += st[1].startswith(b"HTTP/1.1 200")
                sel.unregister(s)
                pending -= 1
    took = time.monotonic() - t0
    for s in conns:
        s.close()
    ok = check(answered == n, "every parallel request answered")
    figure(f"{n} parallel requests", f"{answered}/{n} answered in {took:.2f} s", ok)


def case_keepalive(srv):
    s = connect(srv.port)
    times = []
    for i in range(200 if FULL else 100):
        t0 = time.monotonic()
        s.sendall(b"GET /api/search?q=0xA9B4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        status, _, body, closed = read_reply(s, deadline=2)
        times.append(time.monotonic() - t0)
        if not body.startswith(b'{"x":'):
            status = 0
        if status != 200 or closed:
            break
    s.close()
    med = statistics.median(times) * 1000
    ok = check(med < 5.0 and len(times) >= 100, "keep-alive requests under 5 ms")
    figure("keep-alive requests on one connection", f"{len(times)} requests, median {med:.2f} ms, "
           f"slowest {max(times) * 1000:.1f} ms", ok)


def case_pipelining(srv):
    s = connect(srv.port)
    lbs = [f"0xA9B{i}" for i in range(10)]
    s.sendall(b"".join(f"GET /api/search?q={lb} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode() for lb in lbs))
    got, closed, carry = [], False, bytearray()
    t0 = time.monotonic()
    for _ in lbs:
        status, _, body, closed = read_reply(s, deadline=2, carry=carry)
        if status == 0:
            break
        got.append(body)
        if closed:
            break
    s.close()
    took = time.monotonic() - t0
    want = [get(srv.port, f"/api/search?q={lb}")[2] for lb in lbs]
    in_order = got == want[:len(got)]
    ok = check(in_order and (len(got) == 10 or closed) and took < 2.0, "pipelined requests in order")
    figure("10 pipelined requests", f"{len(got)} answered in order={in_order}, closed={closed}, "
           f"{took * 1000:.0f} ms", ok)


def case_host(srv):
    bad = get(srv.port, "/api/info", host="rebind.example:%d" % srv.port)
    good = get(srv.port, "/api/info", host="localhost:%d" % srv.port)
    ok = check(bad[0] in (421, 403) and good[0] == 200, "a foreign Host is refused")
    figure("Host header", f"rebind.example -> {bad[0]}, localhost -> {good[0]}", ok)
    heads = [get(srv.port, t)[1].lower() for t in ("/nowhere", "/api/landblock?id=1;x=2")]
    s = connect(srv.port)
    s.sendall(b"DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    heads.append(read_reply(s)[1].lower())
    s.close()
    need = [b"x-content-type-options: nosniff", b"content-security-policy:", b"frame-ancestors 'none'",
            b"referrer-policy: no-referrer", b"cache-control:"]
    ok = check(all(n in h for n in need for h in heads), "error answers carry the security headers")
    figure("headers on 404, 400 and 405", "all present" if ok else "missing on some", ok)


def case_bake_outputs(strewmill, world, tmp):
    out = os.path.join(tmp, "planted")
    os.makedirs(out)
    victim = os.path.join(tmp, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    os.symlink(victim, os.path.join(out, "0xA9B4.scenery.jsonl"))
    t0 = time.monotonic()
    r = subprocess.run([strewmill, "--dat-dir", world, "--landblocks", "0xA9B4", "--out", out],
                       capture_output=True, text=True, timeout=60)
    with open(victim) as f:
        kept = f.read() == "precious\n"
    ok = check(r.returncode == 1 and kept and "is a symbolic link" in r.stderr, "a planted link is refused")
    figure("bake into a planted link", f"exit {r.returncode}, target kept={kept}, {r.stderr.strip()!r}", ok)
    os.remove(os.path.join(out, "0xA9B4.scenery.jsonl"))
    os.mkfifo(os.path.join(out, "0xA9B4.scenery.jsonl"))
    try:
        r = subprocess.run([strewmill, "--dat-dir", world, "--landblocks", "0xA9B4", "--out", out],
                           capture_output=True, text=True, timeout=10)
        code, err = r.returncode, r.stderr.strip()
    except subprocess.TimeoutExpired:
        code, err = None, "hung for 10 s"
    ok = check(code == 1 and "is not a regular file" in err, "a planted FIFO is refused")
    figure("bake into a planted FIFO", f"exit {code} after {time.monotonic() - t0:.2f} s, {err!r}", ok)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    view, strewmill, worldgen = args[:3]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    with tempfile.TemporaryDirectory() as tmp:
        world, bake = os.path.join(tmp, "world"), os.path.join(tmp, "bake")
        subprocess.run([worldgen, "--out", world, "--landblocks", "0xA9B4..0xAAB5"], check=True,
                       capture_output=True)
        subprocess.run([strewmill, "--dat-dir", world, "--landblocks", "0xA9B4..0xAAB5", "--out", bake],
                       check=True, capture_output=True)
        targets = ["/", "/leaflet.js", "/api/info", "/api/landblock?id=0xA9B4", "/tiles/8/169/75.png",
                   "/api/search?q=0xA9B4"]

        srv = Server(view, world, bake)
        try:
            for case in (case_keepalive, case_pipelining, case_host, case_parallel, case_multirange,
                         case_large_body, case_header_flood):
                if not srv.alive():
                    break
                try:
                    case(srv)
                except Exception as e:  # a case that breaks is a failure, the rest still run
                    check(False, f"{case.__name__}: {e!r}")
                    figure(case.__name__, repr(e), False)
            if srv.alive():
                case_slow_clients(srv, targets)
        finally:
            if srv.alive():
                srv.peak = peak_rss_mib(srv.proc.pid)
            srv.stop()
        peak = srv.peak
        ok = check(peak < 256, "peak RSS under 256 MiB")
        figure("server peak RSS", f"{peak:.0f} MiB", ok)
        case_bake_outputs(strewmill, world, tmp)
    print(f"{len(failures) == 0 and 'abuse test passed' or 'abuse test FAILED: ' + '; '.join(failures)}")
    return 0 if REPORT or not failures else 1


if __name__ == "__main__":
    sys.exit(main())
