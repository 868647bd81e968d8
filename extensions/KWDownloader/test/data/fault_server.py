"""HTTP server of the downloader tests, on 127.0.0.1.

usage: fault_server.py PORT LOGFILE

Every request is appended to LOGFILE as "METHOD PATH RANGE" ("-" without a
Range header), flushed at once. Bodies are the pattern bytes
(i * 7 + (i >> 12)) & 0xff. Paths are /MODE/SIZE[/...]:

  plain      serves SIZE bytes, with ranges
  throttle   the same at about 8 MiB/s
  slow       the same, each GET waiting 2 s before it answers
  head500    HEAD answers 500
  short      GETs of ranges that do not reach the end get half a block
  etag       every GET carries an ETag other than the HEAD's
  auth       GETs answer 401
  big        HEAD reports SIZE bytes; GETs answer 404
"""
import http.server
import re
import socketserver
import sys
import threading
import time

LOG_LOCK = threading.Lock()


# The pattern repeats every MiB (i * 7 and i >> 12 both wrap at 256 there):
# one period made once, so a block is a slice, not seconds of Python on a
# busy machine.
PERIOD = 1 << 20
PERIOD_BYTES = bytes(((i * 7 + (i >> 12)) & 0xFF) for i in range(PERIOD))


def pattern(start, end):
    offset = start % PERIOD
    repeats = (offset + end - start) // PERIOD + 1
    return (PERIOD_BYTES * repeats)[offset:offset + end - start]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        line = "%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-"))
        with LOG_LOCK:
            with open(self.server.log_path, "a") as log:
                log.write(line)

    def parse(self):
        parts = self.path.strip("/").split("/")
        if len(parts) < 2 or not parts[1].isdigit():
            return None, 0
        return parts[0], int(parts[1])

    def answer(self, status, headers, body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            try:
                if self.mode == "throttle":
                    piece = 65536
                    for i in range(0, len(body), piece):
                        self.wfile.write(body[i:i + piece])
                        time.sleep(piece / (8 * 1048576.0))
                else:
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_HEAD(self):
        self.record()
        self.mode, size = self.parse()
        if self.mode is None:
            return self.answer(404, [])
        if self.mode == "head500":
            return self.answer(500, [])
        headers = [("ETag", '"v1"'), ("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT")]
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(size))
        self.send_header("Set-Cookie", "session=abc; Path=/")
        self.end_headers()

    def do_GET(self):
        self.record()
        self.mode, size = self.parse()
        if self.mode is None or self.mode == "big":
            return self.answer(404, [])
        if self.mode == "auth":
            return self.answer(401, [("WWW-Authenticate", 'Basic realm="test"')])
        if self.mode == "slow":
            time.sleep(2)
        start, end = 0, size - 1
        match = re.match(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if match:
            start, end = int(match.group(1)), min(int(match.group(2)), size - 1)
        if self.mode == "short" and end < size - 1:
            end = start + (end - start + 1) // 2 - 1
        etag = '"v2"' if self.mode == "etag" else '"v1"'
        headers = [("ETag", etag), ("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"),
                   ("Content-Range", "bytes %d-%d/%d" % (start, end, size))]
        self.answer(206 if match else 200, headers, pattern(start, end + 1))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    server.log_path = sys.argv[2]
    open(server.log_path, "w").close()
    server.serve_forever()


if __name__ == "__main__":
    main()
