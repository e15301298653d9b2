"""WebSocket load for bench/websocket.sh: an origin and a client in one process.

  websocket_load.py messages COUNT [PROXY_PORT]   COUNT small text messages each way (the origin
                                                  echoes each); prints the seconds taken
  websocket_load.py stream MIB [PROXY_PORT]       MIB of binary messages (64 KiB each) from the
                                                  client to the origin, which answers at the end

Without PROXY_PORT the client connects directly; with it, through a CONNECT tunnel.
"""
import asyncio
import socket
import sys
import time

import websockets

CHUNK = 64 * 1024


async def echo(websocket, *args):
    async for message in websocket:
        await websocket.send(message)


async def sink(websocket, *args):
    received = 0
    async for message in websocket:
        if message == "end":
            await websocket.send(str(received))
        else:
            received += len(message)


def tunnel(proxy_port, port):
    sock = socket.create_connection(("127.0.0.1", proxy_port))
    sock.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("the proxy closed the tunnel")
        answer += chunk
    if b" 200" not in answer.split(b"\r\n", 1)[0]:
        raise RuntimeError("CONNECT refused: " + answer.decode(errors="replace"))
    return sock


async def main():
    mode, amount = sys.argv[1], int(sys.argv[2])
    proxy_port = int(sys.argv[3]) if len(sys.argv) > 3 else None
    handler = echo if mode == "messages" else sink
    async with websockets.serve(handler, "127.0.0.1", 0, compression=None,
                                max_size=None, max_queue=None) as server:
        port = server.sockets[0].getsockname()[1]
        sock = None
        if proxy_port:
            sock = await asyncio.get_running_loop().run_in_executor(None, tunnel, proxy_port, port)
        async with websockets.connect(f"ws://127.0.0.1:{port}/load", sock=sock, compression=None,
                                      max_size=None, max_queue=None) as client:
            start = time.monotonic()
            if mode == "messages":
                async def send_all():
                    for i in range(amount):
                        await client.send(f"{{\"n\": {i}, \"text\": \"small message\"}}")
                sender = asyncio.create_task(send_all())
                for _ in range(amount):
                    await client.recv()
                await sender
            else:
                payload = bytes(range(256)) * (CHUNK // 256)
                for _ in range(amount * 1024 * 1024 // CHUNK):
                    await client.send(payload)
                await client.send("end")
                received = int(await client.recv())
                if received != amount * 1024 * 1024:
                    raise RuntimeError(f"the origin received {received} bytes")
            print(f"{time.monotonic() - start:.3f}", flush=True)


asyncio.run(main())
