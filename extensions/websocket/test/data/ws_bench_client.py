#!/usr/bin/python3
"""Echo rate of a python3-websockets client: ws_bench_client.py URL SIZE
COUNT IN_FLIGHT sends COUNT binary messages of SIZE bytes with IN_FLIGHT
unanswered at most, and prints the seconds the echoes took."""
import asyncio
import sys
import time


async def main(url, size, count, in_flight):
    import websockets
    payload = bytes(size)
    async with websockets.connect(url, max_size=None, ping_interval=None) as ws:
        start = time.monotonic()
        sent = received = 0
        while sent < min(in_flight, count):
            await ws.send(payload)
            sent += 1
        while received < count:
            await ws.recv()
            received += 1
            if sent < count:
                await ws.send(payload)
                sent += 1
        print("%.6f" % (time.monotonic() - start))


asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
