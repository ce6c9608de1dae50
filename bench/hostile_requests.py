#!/usr/bin/env python3
"""One hostile request pattern against a running server (see bench/hostile.sh): prints the
server's resident memory before, its peak while the attack runs (at most LIMIT seconds)
and the growth. Environment: URL, SERVER_PID, POD ("name container"), LIMIT."""
import base64
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

URL = urllib.parse.urlparse(os.environ["URL"])
HOST, PORT = URL.hostname, URL.port
PID = os.environ["SERVER_PID"]
LIMIT = float(os.environ.get("LIMIT", "20"))


def status_kib(key):
    with open(f"/proc/{PID}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    with open(f"/proc/{PID}/clear_refs", "w") as f:
        f.write("5")


def dial(timeout=LIMIT):
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    return s


def exchange(method, path, body=b"", headers=None, timeout=LIMIT):
    """Sends one request, returns the answer's bytes (or what came before the time ran out)."""
    s = dial(timeout)
    head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nConnection: close\r\n"
    for k, v in (headers or {}).items():
        head += f"{k}: {v}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    out = b""
    try:
        s.sendall(head.encode() + body)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except OSError:
        pass
    s.close()
    return out


def status_line(answer):
    if not answer:
        return f"no answer within {LIMIT:.0f} s"
    return answer.split(b"\r\n", 1)[0].decode(errors="replace")


def login(password="Bench12345"):
    answer = exchange("POST", "/v1/user/login", json.dumps(
        {"username": "admin", "password": password}).encode(),
        {"Content-Type": "application/json"})
    for line in answer.split(b"\r\n"):
        if line.lower().startswith(b"set-cookie: binnaclesession="):
            return line.split(b": ", 1)[1].split(b";")[0].decode()
    return None


def sortkeys():
    cookie = login()
    keys = "a,name" + ",a,x" * 2599
    answer = exchange("GET", "/v1/cluster/event?itemsPerPage=10&page=1&sortBy=" + keys,
                      headers={"Cookie": cookie})
    return status_line(answer)


def bodies():
    declared = (64 << 20) - 1
    chunk = b"x" * (1 << 20)

    def one():
        try:
            s = dial()
            s.sendall(f"POST /v1/user HTTP/1.1\r\nHost: x\r\nContent-Length: {declared}\r\n\r\n".encode())
            sent = 0
            while sent < declared:
                sent += s.send(chunk[: min(len(chunk), declared - sent)])
            s.recv(4096)
            s.close()
        except OSError:
            pass

    began = time.time()
    threads = [threading.Thread(target=one) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(LIMIT)
    return f"20 clients done after {time.time() - began:.1f} s"


def logins():
    results = []
    start = threading.Barrier(256)

    def one():
        start.wait()
        results.append(b'"code"' in exchange("POST", "/v1/user/login", json.dumps(
            {"username": "admin", "password": "wrong-password"}).encode(),
            {"Content-Type": "application/json"}))

    threads = [threading.Thread(target=one) for _ in range(256)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(LIMIT)
    return f"{sum(results)} of 256 answered"


def aliases():
    cookie = login()
    doc = 'a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]\n'
    prev = "a"
    for name in "bcdefghi":
        doc += f"{name}: &{name} [" + ",".join([f"*{prev}"] * 9) + "]\n"
        prev = name
    body = json.dumps({"name": "x", "namespace": "default", "content": doc}).encode()
    answer = exchange("POST", "/v1/deploybyyaml", body,
                      {"Cookie": cookie, "Content-Type": "application/json"})
    if not answer:
        return f"no answer within {LIMIT:.0f} s ({len(doc)}-byte document)"
    text = answer.split(b"\r\n\r\n", 1)[-1].decode(errors="replace")
    return text.replace("\n", " ")[:80]


def terminal():
    cookie = login()
    pod, container = os.environ["POD"].split()
    s = dial()
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /v1/cluster/pod/bench-0/{pod}/{container}/sh/ws HTTP/1.1\r\n"
               f"Host: {HOST}:{PORT}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               f"Cookie: {cookie}\r\n\r\n").encode())
    head = s.recv(4096)
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        return "upgrade refused: " + head.split(b"\r\n", 1)[0].decode()
    payload = json.dumps({"type": "input", "input": "a" * (8 << 20)}).encode()
    # A zero mask leaves the payload as it is (masking is required, its key may be 0).
    frame = struct.pack("!BBQ", 0x81, 0x80 | 127, len(payload)) + b"\0\0\0\0" + payload
    sent = 0
    deadline = time.time() + LIMIT
    try:
        s.settimeout(LIMIT)
        for _ in range(100):
            if time.time() > deadline:
                break
            s.sendall(frame)
            sent += 1
    except OSError as e:
        return f"{sent} of 100 messages taken ({e.__class__.__name__})"
    s.close()
    return f"{sent} of 100 messages taken"


ATTACKS = {"sortkeys": sortkeys, "bodies": bodies, "logins": logins,
           "aliases": aliases, "terminal": terminal}


def main():
    name = sys.argv[1]
    time.sleep(1)
    before = status_kib("VmRSS")
    reset_peak()
    result = {}
    t = threading.Thread(target=lambda: result.update(note=ATTACKS[name]()), daemon=True)
    t.start()
    t.join(LIMIT + 5)
    peak = status_kib("VmHWM")
    note = result.get("note", f"still running after {LIMIT + 5:.0f} s")
    print(f"{name:<10} {before / 1024:11.1f} MB {peak / 1024:11.1f} MB "
          f"{(peak - before) / 1024:11.1f} MB  {note}", flush=True)


if __name__ == "__main__":
    main()
