#!/usr/bin/env python3
"""Idle and slow clients against the local service, and the dashboard's polls meanwhile.

  connections.py hold PORT COUNT   holds COUNT connections open until ended (SIGTERM): half
                                   idle, a quarter sending their headers a byte a second, a
                                   quarter sending a body a byte a second; any the service
                                   closes is opened again. Prints its figures when ended.
  connections.py poll PORT N       N polls of GET /api/state one after the other, each given up
                                   after the application's own 4 s; prints answered, median, p99.
"""
import json
import resource
import select
import signal
import socket
import sys
import time


def connect(port):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return s


def hold(port, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
    host = "Host: 127.0.0.1:%d\r\n" % port
    kinds = ["idle"] * (count // 2) + ["head"] * (count // 4) + ["body"] * (count - count // 2 - count // 4)
    scripts = {
        "idle": b"",
        "head": ("GET /api/state HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nX-Pad: " + "a" * 4000).encode(),
        "body": ("POST /api/hook HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nContent-Length: 60000\r\n\r\n"
                 + "{" * 60000).encode(),
    }
    conns = {}
    watch = select.poll()

    def open_one(kind):
        sock = connect(port)
        conns[sock.fileno()] = [sock, kind, 0]
        watch.register(sock, select.POLLIN)

    for kind in kinds:
        open_one(kind)
    opened, closed_by_service, answers = count, 0, {}
    ending = []
    signal.signal(signal.SIGTERM, lambda *a: ending.append(1))
    next_trickle = time.monotonic()
    while not ending:
        now = time.monotonic()
        if now >= next_trickle:
            next_trickle = now + 1
            for c in conns.values():
                sock, kind, sent = c
                data = scripts[kind]
                if sent < len(data):
                    try:
                        c[2] += sock.send(data[sent:sent + 1])
                    except OSError:
                        pass
        for fd, _ in watch.poll(200):
            sock, kind, _ = conns[fd]
            try:
                got = sock.recv(4096)
            except OSError:
                got = b""
            if got[:9] == b"HTTP/1.1 ":
                status = got[9:12].decode("ascii", "replace")
                answers[status] = answers.get(status, 0) + 1
            if not got or got[:9] == b"HTTP/1.1 ":
                watch.unregister(fd)
                del conns[fd]
                sock.close()
                closed_by_service += 1
                open_one(kind)
                opened += 1
    print(json.dumps({"held": len(conns), "opened": opened, "closedByService": closed_by_service,
                      "answers": answers}))


def poll(port, n):
    request = ("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Tavrin: 1\r\n"
               "Connection: close\r\n\r\n" % port).encode()
    times, answered = [], 0
    for _ in range(n):
        start = time.monotonic()
        ok = False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=4) as s:
                s.settimeout(max(0.001, 4 - (time.monotonic() - start)))
                s.sendall(request)
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                ok = data.startswith(b"HTTP/1.1 200") and b'"sessions"' in data
        except OSError:
            pass
        elapsed = time.monotonic() - start
        answered += ok
        times.append(elapsed)
        time.sleep(0.02)
    times.sort()
    print(json.dumps({"polls": n, "answered": answered,
                      "medianMs": round(times[len(times) // 2] * 1000, 2),
                      "p99Ms": round(times[min(len(times) - 1, int(len(times) * 0.99))] * 1000, 2)}))


if __name__ == "__main__":
    mode, port, number = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    hold(port, number) if mode == "hold" else poll(port, number)
