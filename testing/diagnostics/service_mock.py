#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the feedback and update services.

It speaks the services' wire format over TLS with a certificate of a test CA
it makes with the openssl command, records every request (method, path,
headers in arrival order, body) and answers with scripted replies and faults.

    service_mock.py --dir DIR [--port N] [--host NAME ...]

DIR receives ca.pem (the trust anchor to give a client), bundle.crt (the
system's anchors plus the test CA, for a bind mount over the system bundle),
server.pem/server.key and the update archives. The server certificate names
127.0.0.1, localhost and every --host. Once ready it prints "listening PORT".

Control, on the same server, under /_mock/ (JSON bodies):
  POST /_mock/reply   {"path": P, "status": S, "location": L, "stall": SECS,
                       "body": TEXT}: the reply for requests whose path
                       (without the query) is P, until changed; "stall"
                       sleeps before answering (a request past the client's
                       time-out).
  POST /_mock/update  the update offered: {"version", "build", "inApp",
                       "archive": KIND, "size_delta": N, "sha256": "upper"|
                       "wrong"|TEXT, "url": "https"|"http"|"userinfo"|
                       "redirect_http"|"redirect_https", "drip": SECS,
                       "stall_after": BYTES, "share_url": TEXT,
                       "release": null, "raw_check": TEXT}
                       KIND is one_deb, one_rpm, two_entries, symlink,
                       directory, big (with "big_bytes": N).
  GET  /_mock/requests the recorded requests, oldest first (bodies base64).
  POST /_mock/reset    forgets the requests, the replies and the update.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

CHUNK = 64 * 1024
# Every sleep is bounded so that a forgotten server cannot hang a test run.
MAX_SLEEP = 90


def make_certificates(directory, hosts):
    ext = os.path.join(directory, "server.ext")
    names = ["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + h for h in hosts]
    with open(ext, "w") as out:
        out.write("basicConstraints = critical, CA:FALSE\n"
                  "keyUsage = critical, digitalSignature, keyEncipherment\n"
                  "extendedKeyUsage = serverAuth\n"
                  "subjectAltName = " + ", ".join(names) + "\n")
    p = lambda name: os.path.join(directory, name)
    steps = [
        ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
         "/CN=Brindle Quay test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"],
        ["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", ext],
    ]
    for step in steps:
        subprocess.run(["openssl"] + step, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    system = "/etc/ssl/certs/ca-certificates.crt"
    with open(p("bundle.crt"), "wb") as out:
        if os.path.exists(system):
            with open(system, "rb") as src:
                out.write(src.read())
        with open(p("ca.pem"), "rb") as src:
            out.write(src.read())


def package_bytes(kind, length=4096):
    # Not a real package: the program only moves it; a recognisable head helps a reader.
    head = b"!<arch>\n" if kind == "deb" else b"\xed\xab\xee\xdb"
    body = bytearray(head)
    seed = hashlib.sha256(kind.encode()).digest()
    while len(body) < length:
        seed = hashlib.sha256(seed).digest()
        body += seed
    return bytes(body[:length])


def write_archive(path, kind, big_bytes=0):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        if kind == "one_deb":
            z.writestr("brindlequay_9.9.9_amd64.deb", package_bytes("deb"))
        elif kind == "one_rpm":
            z.writestr("brindlequay-9.9.9.x86_64.rpm", package_bytes("rpm"))
        elif kind == "two_entries":
            z.writestr("brindlequay_9.9.9_amd64.deb", package_bytes("deb"))
            z.writestr("README.txt", b"two entries\n")
        elif kind == "symlink":
            info = zipfile.ZipInfo("brindlequay_9.9.9_amd64.deb")
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, b"/etc/passwd")
        elif kind == "directory":
            info = zipfile.ZipInfo("brindlequay.deb/")
            info.create_system = 3
            info.external_attr = (0o040755 << 16) | 0x10
            z.writestr(info, b"")
        elif kind == "big":
            # Stored, so that the transfer and not the inflater is what a benchmark sees.
            info = zipfile.ZipInfo("brindlequay_9.9.9_amd64.deb")
            info.compress_type = zipfile.ZIP_STORED
            with z.open(info, "w", force_zip64=big_bytes >= (1 << 31)) as out:
                block = package_bytes("deb", 1 << 20)
                left = big_bytes
                while left > 0:
                    out.write(block[:min(left, len(block))])
                    left -= len(block)
        else:
            raise ValueError("unknown archive kind " + kind)


class State:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.replies = {}
        self.update = None
        self.archive = None  # (path, size, sha256)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "service-mock"
    sys_version = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_json(self, status, value, extra=()):
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, val in extra:
            self.send_header(name, val)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        state = self.server.state
        if url.path.startswith("/_mock/"):
            return self.control(url.path, body)
        with state.lock:
            state.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
            })
            reply = state.replies.get(url.path)
        if reply is not None:
            return self.scripted(reply)
        if url.path == "/app-updates/v1/check":
            return self.check(url)
        if url.path == "/app-updates/v1/download":
            return self.download(url)
        if url.path == "/files/update.zip":
            return self.archive_file()
        if url.path in ("/api/v1/feedback/crashes", "/api/v1/feedback/diagnostics"):
            return self.send_json(201, {"id": "received"})
        return self.send_json(404, {"error": "not found"})

    def scripted(self, reply):
        stall = min(float(reply.get("stall", 0)), MAX_SLEEP)
        if stall:
            time.sleep(stall)
        status = int(reply.get("status", 200))
        extra = []
        if "location" in reply:
            extra.append(("Location", reply["location"]))
        text = reply.get("body", "")
        self.send_json(status, text.encode(), extra)

    def control(self, path, body):
        state = self.server.state
        if path == "/_mock/requests":
            with state.lock:
                return self.send_json(200, state.requests)
        if path == "/_mock/reset":
            with state.lock:
                state.reset()
            return self.send_json(200, {})
        if path == "/_mock/reply":
            spec = json.loads(body or b"{}")
            with state.lock:
                state.replies[spec["path"]] = spec
            return self.send_json(200, {})
        if path == "/_mock/update":
            spec = json.loads(body or b"{}")
            archive = None
            if "archive" in spec:
                file = os.path.join(state.directory, "update-%s.zip" % spec["archive"])
                if spec["archive"] != "big" or not os.path.exists(file) or \
                        spec.get("big_bytes") != getattr(self.server, "big_bytes", None):
                    write_archive(file + ".part", spec["archive"], int(spec.get("big_bytes", 0)))
                    os.replace(file + ".part", file)
                    if spec["archive"] == "big":
                        self.server.big_bytes = spec.get("big_bytes")
                digest = hashlib.sha256()
                with open(file, "rb") as src:
                    for block in iter(lambda: src.read(1 << 20), b""):
                        digest.update(block)
                archive = (file, os.path.getsize(file), digest.hexdigest())
            with state.lock:
                state.update = spec
                state.archive = archive
            return self.send_json(200, {"size": archive[1] if archive else None,
                                        "sha256": archive[2] if archive else None})
        return self.send_json(404, {"error": "unknown control"})

    def base(self):
        return "https://%s" % (self.headers.get("Host") or "127.0.0.1:%d" % self.server.port)

    def check(self, url):
        state = self.server.state
        with state.lock:
            spec, archive = state.update, state.archive
        if spec is None:
            return self.send_json(200, {})
        if "raw_check" in spec:
            return self.send_json(200, spec["raw_check"].encode())
        reply = {"shareUrl": spec.get("share_url", "https://elsewhere.invalid/page")}
        if "release" in spec and spec["release"] is None:
            reply["release"] = None
            return self.send_json(200, reply)
        release = {"version": spec.get("version", "9.9.9"), "build": spec.get("build", 42),
                   "inApp": spec.get("inApp", True)}
        if archive:
            size, digest = archive[1], archive[2]
            release["size"] = size + int(spec.get("size_delta", 0))
            sha = spec.get("sha256")
            if sha == "upper":
                digest = digest.upper()
            elif sha == "wrong":
                digest = hashlib.sha256(b"other").hexdigest()
            elif sha is not None:
                digest = sha
            release["sha256"] = digest
        for key in ("size", "sha256", "build"):
            if spec.get("omit_" + key):
                release.pop(key, None)
        reply["release"] = release
        return self.send_json(200, reply)

    def download(self, url):
        state = self.server.state
        with state.lock:
            spec = state.update or {}
        mode = spec.get("url", "https")
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.port
        target = {
            "https": "https://%s/files/update.zip" % host,
            "http": "http://%s/files/update.zip" % host,
            "userinfo": "https://user:secret@%s/files/update.zip" % host,
            "redirect_http": "https://%s/files/update.zip?redirect=http" % host,
            "redirect_https": "https://%s/files/update.zip?redirect=https" % host,
        }.get(mode, mode)
        return self.send_json(200, {"url": target, "expires": 600})

    def archive_file(self):
        state = self.server.state
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.port
        redirect = query.get("redirect", [None])[0]
        if redirect == "http":
            return self.send_json(302, b"", [("Location", "http://%s/files/update.zip" % host)])
        if redirect == "https":
            return self.send_json(302, b"", [("Location", "https://%s/files/update.zip" % host)])
        with state.lock:
            spec, archive = state.update or {}, state.archive
        if archive is None:
            return self.send_json(404, {"error": "no archive"})
        path, size, _ = archive
        drip = min(float(spec.get("drip", 0)), 1.0)
        stall_after = spec.get("stall_after")
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        try:
            with open(path, "rb") as src:
                while True:
                    block = src.read(CHUNK if stall_after is None else min(CHUNK, 4096))
                    if not block:
                        break
                    if stall_after is not None and sent + len(block) > stall_after:
                        block = block[:max(0, stall_after - sent)]
                        self.wfile.write(block)
                        self.wfile.flush()
                        time.sleep(MAX_SLEEP)
                        return
                    self.wfile.write(block)
                    sent += len(block)
                    if drip:
                        self.wfile.flush()
                        time.sleep(drip)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--host", action="append", default=[])
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if not os.path.exists(os.path.join(args.dir, "server.pem")):
        make_certificates(args.dir, args.host)
    server = Server((args.bind, args.port), Handler)
    server.state = State(args.dir)
    server.port = server.server_address[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"),
                            os.path.join(args.dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening %d" % server.port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
