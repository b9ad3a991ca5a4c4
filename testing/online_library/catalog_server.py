#!/usr/bin/env python3
"""A scripted catalogue server on loopback for the catalogue client tests.

Prints its port on the first line of stdout (and, with --tls-cert, the port
of its https listener on the second), then serves until stdin closes.
Every request is logged to the file given by --log as one JSON line with the
path, the Host and whether an Authorization header arrived. Paths:

  /opds, /opds?page=2       an OPDS 1 feed of two pages
  /start                    an HTML start page (the feed lives at /start/opds)
  /start/opds               the feed again
  /opensearch.xml           an OpenSearch description (HTML Url, POST Url, Atom Url)
  /os?index=N, /os?noterms  an OpenSearch description of one Url
  /search?q=..&p=..         a result feed whose title names the query
  /opds2                    an OPDS 2 feed with a templated search link
  /opds2/search?q=..        an OPDS 2 result feed
  /basic/opds               Basic challenge (user "reader", password --password)
  /digest/opds              Digest MD5 challenge, qop=auth (same credentials)
  /both/opds                one WWW-Authenticate offering Basic, then Digest
  /always401                answers 401 every time
  /redirect/N               N redirects in a row, then a feed
  /away                     redirects to 127.0.0.2 (same port), which answers 401
  /down (https), /up        redirect from https to http, and from http to https
  /flaky503 (503 once per query), /always503, /slowcover (half a second late)
  /gzip, /partial, /identity-caps, /short, /html, /empty, /stall, /status/N
  /refused/external, /refused/laughs, /refused/utf8   feeds the reader refuses (none
                            at their path + "/opds")
  /filelink                 a feed whose entry has a file:/// acquisition beside its own
  /book.epub, /book.fb2, /book.pdf, /cover.png   files from --files
  /big?mb=N[&fast=1]        N MiB of bytes, paced (about 30 MiB/s) unless fast; once
                            the body ended, a second line with the bytes sent ("sent")
"""
import argparse
import base64
import hashlib
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ATOM = "http://www.w3.org/2005/Atom"
REALM = "catalogue"
NONCE = "b6f1c0ffee"


def feed(title, entries, links=""):
    body = "".join(entries)
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="{ATOM}" '
            f'xmlns:opds="http://opds-spec.org/2010/catalog"><id>urn:test:{title}</id>'
            f'<title>{title}</title><updated>2024-01-01T00:00:00Z</updated>{links}{body}</feed>')


def book_entry(n, title, author, href, media, cover=None):
    cover_link = (f'<link rel="http://opds-spec.org/image" href="{cover}" type="image/png"/>'
                  if cover else "")
    return (f'<entry><id>urn:test:book:{n}</id><title>{title}</title><author><name>{author}'
            f'</name></author><updated>2024-01-01T00:00:00Z</updated><summary>Book {n}.</summary>'
            f'{cover_link}<link rel="http://opds-spec.org/acquisition" href="{href}" '
            f'type="{media}"/></entry>')


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps({
                    "path": self.path,
                    "host": self.headers.get("Host", ""),
                    "authorization": self.headers.get("Authorization") is not None,
                    "accept_encoding": self.headers.get("Accept-Encoding", ""),
                    "user_agent": self.headers.get("User-Agent", ""),
                }) + "\n")

    def send(self, status, body=b"", ctype="application/atom+xml", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorized(self, scheme):
        value = self.headers.get("Authorization", "")
        user, password = "reader", self.server.password
        if scheme == "basic":
            expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
            return value == expected
        if not value.startswith("Digest "):
            return False
        params = {}
        for part in value[7:].split(","):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                params[k] = v.strip('"')
        ha1 = hashlib.md5(f"{user}:{REALM}:{password}".encode()).hexdigest()
        ha2 = hashlib.md5(f"GET:{params.get('uri', '')}".encode()).hexdigest()
        response = hashlib.md5(
            f"{ha1}:{NONCE}:{params.get('nc')}:{params.get('cnonce')}:auth:{ha2}".encode()
        ).hexdigest()
        return params.get("username") == user and params.get("response") == response \
            and params.get("uri") == self.path

    def opds_feed(self, page, prefix=""):
        files = self.server.files
        if page == 1:
            entries = [book_entry(1, "Alpha Book", "Ann Author", "/book.epub",
                                  "application/epub+zip", "/cover.png"),
                       book_entry(2, "Beta Book", "Bo Writer", "/book.fb2",
                                  "application/x-fictionbook+xml")]
            links = (f'<link rel="next" href="{prefix}/opds?page=2" type="application/atom+xml"/>'
                     '<link rel="search" href="/opensearch.xml" '
                     'type="application/opensearchdescription+xml"/>')
            return feed("Test Catalogue", entries, links)
        entries = [book_entry(3, "Gamma Book", "Cy Poet", "/book.pdf", "application/pdf")]
        return feed("Test Catalogue page 2", entries,
                    f'<link rel="previous" href="{prefix}/opds" type="application/atom+xml"/>')

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        host = self.headers.get("Host", "")
        if host.startswith("127.0.0.2"):
            return self.send(401, "no", "text/plain",
                             [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        if path == "/opds" or path == "/start/opds":
            return self.send(200, self.opds_feed(int(query.get("page", ["1"])[0])))
        if path.startswith("/refused/") and path.count("/") == 2:
            kind = path.split("/")[2]
            doctype = {
                "external": '<!DOCTYPE feed [<!ENTITY x SYSTEM "file:///etc/passwd">]>',
                "laughs": '<!DOCTYPE feed [<!ENTITY a "aaaaaaaaaa">'
                          '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
                          '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>',
            }.get(kind, "")
            body = self.opds_feed(1).replace("?>\n", "?>\n" + doctype, 1).encode()
            if kind == "utf8":
                body = body.replace(b"Alpha Book", b"Alpha \xff Book")
            return self.send(200, body)
        if path == "/filelink":
            return self.send(200, feed("Local links", [book_entry(
                1, "Alpha Book", "Ann Author", "file:///srv/books/alpha.epub", "application/epub+zip")
                .replace("</entry>", '<link rel="http://opds-spec.org/acquisition" href="/book.epub" '
                                     'type="application/epub+zip"/></entry>')]))
        if path == "/start":
            return self.send(200, "<html><body>Catalogue at /opds</body></html>", "text/html")
        if path == "/opensearch.xml":
            return self.send(200, (
                '<?xml version="1.0"?><OpenSearchDescription '
                'xmlns="http://a9.com/-/spec/opensearch/1.1/"><ShortName>T</ShortName>'
                '<Url type="text/html" template="/html?q={searchTerms}"/>'
                '<Url type="application/atom+xml" method="post" template="/post?q={searchTerms}"/>'
                '<Url type="application/atom+xml;profile=opds-catalog" '
                'template="/search?q={searchTerms}&amp;p={startPage?}"/>'
                '</OpenSearchDescription>'), "application/opensearchdescription+xml")
        if path == "/os":
            # One-Url descriptions: ?index=OFFSET or ?noterms
            if "noterms" in url.query:
                url = '<Url type="application/atom+xml" template="/search?p={startPage}"/>'
            else:
                url = (f'<Url type="application/atom+xml" indexOffset="{query["index"][0]}" '
                       'template="/search?q={searchTerms}&amp;i={startIndex?}"/>')
            return self.send(200, ('<?xml version="1.0"?><OpenSearchDescription '
                                   f'xmlns="http://a9.com/-/spec/opensearch/1.1/">{url}'
                                   '</OpenSearchDescription>'),
                             "application/opensearchdescription+xml")
        if path == "/search":
            q = query.get("q", [""])[0]
            return self.send(200, feed(f"Results for {q}", [
                book_entry(1, "Alpha Book", "Ann Author", "/book.epub", "application/epub+zip",
                           "/cover.png")]))
        if path == "/opds2":
            return self.send(200, json.dumps({
                "metadata": {"title": "OPDS 2 Catalogue"},
                "links": [{"rel": "self", "href": "/opds2", "type": "application/opds+json"},
                          {"rel": "search", "href": "/opds2/search{?query}",
                           "type": "application/opds+json", "templated": True}],
                "publications": [{
                    "metadata": {"title": "Alpha Book", "identifier": "urn:test:book:1",
                                 "author": "Ann Author"},
                    "links": [{"rel": "http://opds-spec.org/acquisition", "href": "/book.epub",
                               "type": "application/epub+zip"}],
                    "images": [{"href": "/cover.png", "type": "image/png"}]}]}),
                "application/opds+json")
        if path == "/opds2/search":
            q = query.get("query", [""])[0]
            return self.send(200, json.dumps({
                "metadata": {"title": f"OPDS 2 results for {q}"},
                "links": [{"rel": "self", "href": self.path, "type": "application/opds+json"}],
                "publications": []}), "application/opds+json")
        for scheme in ("basic", "digest", "both"):
            if path == f"/{scheme}/opds":
                check = "basic" if scheme == "basic" else "digest"
                if self.authorized(check):
                    return self.send(200, self.opds_feed(1, f"/{scheme}"))
                challenge = {
                    "basic": f'Basic realm="{REALM}"',
                    "digest": f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", algorithm=MD5',
                    "both": f'Basic realm="{REALM}", Digest realm="{REALM}", qop="auth", '
                            f'nonce="{NONCE}"',
                }[scheme]
                return self.send(401, "denied", "text/plain", [("WWW-Authenticate", challenge)])
        if path in ("/flaky503", "/always503", "/slowcover"):
            with self.server.log_lock:
                hits = self.server.hits.get(self.path, 0)
                self.server.hits[self.path] = hits + 1
            if path == "/always503" or (path == "/flaky503" and hits == 0):
                return self.send(503, "busy", "text/plain")
            if path == "/slowcover":
                time.sleep(0.5)
            with open(os.path.join(self.server.files, "cover.png"), "rb") as f:
                return self.send(200, f.read(), "image/png")
        if path == "/always401":
            return self.send(401, "denied", "text/plain",
                             [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        if path.startswith("/redirect/"):
            n = int(path.split("/")[2])
            if n == 0:
                return self.send(200, self.opds_feed(1))
            return self.send(302, "", "text/plain", [("Location", f"/redirect/{n - 1}")])
        if path == "/down":
            # From the https listener back to plain http.
            return self.send(302, "", "text/plain",
                             [("Location", f"http://127.0.0.1:{self.server.plain_port}/opds")])
        if path == "/up" and self.server.tls_port:
            return self.send(302, "", "text/plain",
                             [("Location", f"https://127.0.0.1:{self.server.tls_port}/opds")])
        if path == "/away":
            port = self.server.server_address[1]
            return self.send(302, "", "text/plain",
                             [("Location", f"http://127.0.0.2:{port}/basic/opds")])
        if path.startswith("/leave/"):
            # Redirects out of the web: a local file, script, or data.
            target = {"file": "file:///etc/passwd", "script": "javascript:alert(1)",
                      "data": "data:application/epub+zip,PK"}[path.split("/")[2]]
            return self.send(302, "", "text/plain", [("Location", target)])
        if path == "/endless":
            # A body with no length that never ends until the client hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "application/epub+zip")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b"\0" * 65536)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/gzip":
            return self.send(200, b"\x1f\x8b", "application/atom+xml",
                             [("Content-Encoding", "gzip")])
        if path == "/identity-caps":
            return self.send(200, self.opds_feed(1), "application/atom+xml",
                             [("Content-Encoding", "Identity")])
        if path == "/partial":
            return self.send(206, "part", "application/epub+zip",
                             [("Content-Range", "bytes 0-3/10")])
        if path == "/short":
            self.send_response(200)
            self.send_header("Content-Type", "application/epub+zip")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"only a few bytes")
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/html":
            return self.send(200, "<html>not a book</html>", "text/html; charset=utf-8")
        if path == "/empty":
            return self.send(200, b"", "application/epub+zip")
        if path == "/stall":
            time.sleep(30)
            return self.send(200, "late", "text/plain")
        if path.startswith("/status/"):
            return self.send(int(path.split("/")[2]), "status", "text/plain")
        if path == "/exact":
            return self.send(200, b"x" * int(query.get("n", ["0"])[0]), "application/octet-stream")
        if path == "/big":
            size = int(query.get("mb", ["1"])[0]) << 20
            self.send_response(200)
            self.send_header("Content-Type", "application/epub+zip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"\0" * 65536
            sent = 0
            try:
                while sent < size:
                    self.wfile.write(chunk[:min(len(chunk), size - sent)])
                    sent += len(chunk)
                    if query.get("fast", ["0"])[0] != "1":
                        time.sleep(0.002)
            except (BrokenPipeError, ConnectionResetError):
                pass
            # How much of the body went out before it ended or was cut off.
            with self.server.log_lock:
                with open(self.server.log_path, "a") as log:
                    log.write(json.dumps({"path": self.path, "sent": min(sent, size)}) + "\n")
            return
        name = path.lstrip("/")
        if name in ("book.epub", "book.fb2", "book.pdf", "cover.png"):
            with open(os.path.join(self.server.files, name), "rb") as f:
                data = f.read()
            ctype = {"book.epub": "application/epub+zip", "book.fb2": "application/x-fictionbook+xml",
                     "book.pdf": "application/pdf", "cover.png": "text/plain"}[name]
            return self.send(200, data, ctype)
        return self.send(404, "not found", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up early (a cancelled or refused download) is expected.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--files", default=".")
    parser.add_argument("--password", default="s3cret-pass")
    parser.add_argument("--tls-cert", help="also serve https with this certificate")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    server = Server((args.bind, args.port), Handler)
    server.log_lock = threading.Lock()
    # The same port on 127.0.0.2: another origin on this computer.
    other = Server(("127.0.0.2", server.server_address[1]), Handler)
    servers = [server, other]
    tls = None
    if args.tls_cert:
        tls = Server((args.bind, 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        servers.append(tls)
    for s in servers:
        s.plain_port = server.server_address[1]
        s.tls_port = tls.server_address[1] if tls else 0
        s.log_path = args.log
        s.log_lock = server.log_lock
        s.hits = {}
        s.files = args.files
        s.password = args.password
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    if tls:
        print(tls.server_address[1], flush=True)
    sys.stdin.read()
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
