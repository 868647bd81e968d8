# A strict HTTP/1.1 server for conformance tests: h11 parses every request
# it receives on 127.0.0.1 (and ::1 when the machine has it), answers each
# with "200 ok" and "Connection: close", and when the connection ends writes
# one JSON line to the record file: {"r": [requests], "e": error or null},
# each request [method, target, [[name, value], ...], body] with header
# names in lower case, as received and in order, and texts as Latin-1.
#
# usage: h11_server.py PORT_FILE RECORD_FILE
# PORT_FILE receives "IPV4_PORT IPV6_PORT" (0 when there is no ::1).
import json
import os
import socket
import sys
import threading

import h11

RECORD_LOCK = threading.Lock()
IDLE_SECONDS = 20
# Heads of up to this many bytes are parsed whole: h11's own limit (16 KiB)
# refuses a long head that arrives in more than one read.
MAX_HEAD = 1 << 20


def text(data):
    return data.decode("latin-1")


def serve(connection, record_path):
    connection.settimeout(IDLE_SECONDS)
    parser = h11.Connection(h11.SERVER, max_incomplete_event_size=MAX_HEAD)
    requests = []
    error = None
    current = None
    try:
        while True:
            event = parser.next_event()
            if event is h11.NEED_DATA:
                data = connection.recv(65536)
                parser.receive_data(data)
                continue
            if isinstance(event, h11.Request):
                headers = [[text(n), text(v)] for n, v in event.headers.raw_items()]
                current = [text(event.method), text(event.target), [[n.lower(), v] for n, v in headers], ""]
            elif isinstance(event, h11.Data):
                current[3] += text(bytes(event.data))
            elif isinstance(event, h11.EndOfMessage):
                requests.append(current)
                current = None
                body = b"ok"
                connection.sendall(parser.send(h11.Response(status_code=200, headers=[
                    ("Content-Length", str(len(body))), ("Connection", "close")])))
                connection.sendall(parser.send(h11.Data(data=body)))
                connection.sendall(parser.send(h11.EndOfMessage()))
                # Bytes already received after the request are still parsed:
                # a second request hidden in the first would show here.
                rest, closed = parser.trailing_data
                parser = h11.Connection(h11.SERVER, max_incomplete_event_size=MAX_HEAD)
                parser.receive_data(bytes(rest))
                if closed:
                    parser.receive_data(b"")
            elif isinstance(event, h11.ConnectionClosed):
                break
    except h11.RemoteProtocolError as e:
        error = str(e)
    except (socket.timeout, OSError) as e:
        error = "connection: %s" % e
    finally:
        connection.close()
        with RECORD_LOCK:
            with open(record_path, "a") as record:
                record.write(json.dumps({"r": requests, "e": error}, separators=(",", ":")) + "\n")


def listen(family, address):
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 0))
    listener.listen(64)
    return listener


def accept_loop(listener, record_path):
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, record_path), daemon=True).start()


def main():
    port_path, record_path = sys.argv[1], sys.argv[2]
    listeners = [listen(socket.AF_INET, "127.0.0.1")]
    try:
        listeners.append(listen(socket.AF_INET6, "::1"))
    except OSError:
        pass
    ports = [l.getsockname()[1] for l in listeners] + [0]
    with open(port_path + ".tmp", "w") as f:
        f.write("%d %d\n" % (ports[0], ports[1]))
    os.rename(port_path + ".tmp", port_path)
    for listener in listeners[1:]:
        threading.Thread(target=accept_loop, args=(listener, record_path), daemon=True).start()
    accept_loop(listeners[0], record_path)


if __name__ == "__main__":
    main()
