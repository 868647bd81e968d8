#!/usr/bin/python3
"""WebSocket servers on 127.0.0.1 for the websocket tests, the benchmark
and the demo. Runs until it is stopped.

  ws_server.py websockets PORT [CERT KEY]
      python3-websockets (TLS with CERT and KEY). By path:
      /echo     echoes every message, text as text, binary as binary
      /close    closes at once with 1000 "bye"
      /request  sends one text message: a JSON object of the request's
                Host, X-Test and Sec-WebSocket-Protocol headers; then echoes
      /big?n=N  sends one binary message of N bytes; then echoes
  ws_server.py raw PORT
      a plain socket server that reads the upgrade request and answers by
      its path: /wrongkey (101 with a wrong accept key), /status200 (200 OK),
      /silent (never answers), /frames (101 with a text "one", a binary
      "two" and a close 1000 "bye" in the same packet), /drop200 (101 with
      200 text messages "message 1" ... "message 200" in one packet, then
      the connection closed without a close frame)
"""
import asyncio
import base64
import hashlib
import json
import socket
import ssl
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


async def handle(ws, path=None):
    path = ws.path
    if path == "/close":
        await ws.close(1000, "bye")
        return
    if path == "/request":
        h = ws.request_headers
        await ws.send(json.dumps({"host": h.get("Host"), "x_test": h.get("X-Test"),
                                  "protocol": h.get("Sec-WebSocket-Protocol")}))
    elif path.startswith("/big?n="):
        await ws.send(bytes(int(path[7:])))
    try:
        async for message in ws:
            await ws.send(message)
    except Exception:
        pass
    # The tests read whether the client's close frame arrived (1006: none).
    print("closed %s %s" % (path, ws.close_code), flush=True)


async def serve_websockets(port, cert, key):
    import websockets
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    async with websockets.serve(handle, "127.0.0.1", port, ssl=context, max_size=None,
                                ping_interval=None):
        await asyncio.Future()


def frame(opcode, payload):
    assert len(payload) < 126
    return bytes([0x80 | opcode, len(payload)]) + payload


def serve_raw_connection(conn):
    data = b""
    with conn:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        mode = data.split(b" ")[1][1:].decode() if data.count(b" ") else ""
        key = b""
        for line in data.split(b"\r\n"):
            if line.lower().startswith(b"sec-websocket-key:"):
                key = line.split(b":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        upgrade = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        if mode == "wrongkey":
            conn.sendall(upgrade + b"Sec-WebSocket-Accept: " + base64.b64encode(b"x" * 20) + b"\r\n\r\n")
        elif mode == "status200":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno")
        elif mode == "frames":
            conn.sendall(upgrade + b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n"
                         + frame(1, b"one") + frame(2, b"two") + frame(8, struct.pack(">H", 1000) + b"bye"))
        elif mode == "drop200":
            conn.sendall(upgrade + b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n"
                         + b"".join(frame(1, b"message %d" % i) for i in range(1, 201)))
            return
        elif mode in ("closenow", "closelater"):
            # A close right with the upgrade, or a moment after it; then the
            # server is gone.
            conn.sendall(upgrade + b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            if mode == "closelater":
                time.sleep(0.3)
            conn.sendall(frame(8, struct.pack(">H", 1000) + b"done"))
            return
        while conn.recv(4096):
            pass


def serve_raw(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_raw_connection, args=(conn,), daemon=True).start()


def main():
    kind, port = sys.argv[1], int(sys.argv[2])
    if kind == "raw":
        serve_raw(port)
    else:
        cert = sys.argv[3] if len(sys.argv) > 4 else None
        key = sys.argv[4] if len(sys.argv) > 4 else None
        asyncio.run(serve_websockets(port, cert, key))


if __name__ == "__main__":
    main()
