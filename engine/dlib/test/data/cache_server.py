# The origin server of the HTTP cache conformance table, on 127.0.0.1 with
# python3's http.server. Every request is appended to the record file as
# one JSON line [method, target, {header name in lower case: value}] before
# it is answered; the answer depends on the path:
#   /fresh    ETag, max-age=60; the body names the method
#   /vary     Vary: X-User, max-age=60; the body names the X-User sent
#   /varystar Vary: *, max-age=60; the body names the X-User sent
#   /host     max-age=60; the body names the Host sent
#   /nostore  ETag, "no-store, max-age=60"
#   /nocache  ETag, "no-cache, max-age=60"
#   /stale    ETag, max-age=0
#   /range    max-age=60; the body names the query and the Range sent
#   /big      ETag, max-age=60 (or 0 with ?stale), 3000 bytes
#   /age      ETag, max-age=3600 and the Age lines the query names
#   /headers  ETag, max-age=60 (or 0 with ?stale), fields of its own and
#             fields of the connection; a 304 brings other ones
#   /notmodified  304 whatever the request holds
# A request with a matching If-None-Match gets 304.
#
# usage: cache_server.py PORT_FILE RECORD_FILE
import http.server
import json
import sys
import threading
from urllib.parse import urlsplit

RECORD_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, headers, revalidated=None):
        etag = dict(headers).get("ETag")
        if etag and self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            for name, value in (headers if revalidated is None else revalidated):
                self.send_header(name, value)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        with RECORD_LOCK:
            with open(self.server.record_path, "a") as record:
                record.write(json.dumps([self.command, self.path,
                                         {n.lower(): v for n, v in self.headers.items()}]) + "\n")
        url = urlsplit(self.path)
        user = self.headers.get("X-User", "")
        fresh = ("Cache-Control", "max-age=60")
        if url.path == "/fresh":
            self.answer(("%s body" % self.command).encode(), [("ETag", '"f"'), fresh])
        elif url.path == "/vary":
            self.answer(("user " + user).encode(), [("Vary", "X-User"), fresh, ("ETag", '"' + user + '"')])
        elif url.path == "/varystar":
            self.answer(("user " + user).encode(), [("Vary", "*"), fresh])
        elif url.path == "/host":
            self.answer(("host " + self.headers.get("Host", "")).encode(), [fresh])
        elif url.path == "/nostore":
            self.answer(b"secret", [("ETag", '"s"'), ("Cache-Control", "no-store, max-age=60")])
        elif url.path == "/nocache":
            self.answer(b"checked", [("ETag", '"n"'), ("Cache-Control", "no-cache, max-age=60")])
        elif url.path == "/stale":
            self.answer(b"stale", [("ETag", '"z"'), ("Cache-Control", "max-age=0")])
        elif url.path == "/range":
            body = "query %s range %s" % (url.query, self.headers.get("Range", ""))
            self.answer(body.encode(), [fresh])
        elif url.path == "/big":
            age = "max-age=0" if url.query == "stale" else "max-age=60"
            self.answer(bytes(ord("a") + i % 26 for i in range(3000)), [("ETag", '"b"'), ("Cache-Control", age)])
        elif url.path == "/age":
            ages = {"old": ["7200"], "young": ["3000"], "list": ["7200, 0"], "lines": ["7200", "0"],
                    "huge": ["2147483648"]}[url.query]
            self.answer(b"aged", [("ETag", '"a"'), ("Cache-Control", "max-age=3600")] +
                        [("Age", a) for a in ages])
        elif url.path == "/headers":
            control = ("Cache-Control", "max-age=0" if url.query == "stale" else "max-age=60")
            self.answer(b"hello", [("ETag", '"h"'), control, ("Content-Type", "text/x-one"), ("X-Version", "1"),
                                   ("Set-Cookie", "a=1, b"), ("Set-Cookie", "c=2"), ("Connection", "X-Hop"),
                                   ("X-Hop", "hidden"), ("Keep-Alive", "timeout=5"), ("Proxy-Note", "p")],
                        [("ETag", '"h"'), control, ("X-Version", "2"), ("Connection", "X-Hop304"),
                         ("X-Hop304", "hidden")])
        elif url.path == "/notmodified":
            self.send_response(304)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.answer(b"none", [])

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.record_path = sys.argv[2]
    with open(sys.argv[1] + ".tmp", "w") as ports:
        ports.write("%d\n" % server.server_address[1])
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


main()
