#!/usr/bin/python3
"""The overlay feed through a third-party WebSocket client (Debian's
python3-websockets), with the server driven through the harness."""

import asyncio
import json
import subprocess
import sys

import websockets


class Harness:
    def __init__(self, binary):
        self.proc = subprocess.Popen(
            [binary, "--ws-read-timeout-ms", "300"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = self.read()["result"]

    def read(self):
        return json.loads(self.proc.stdout.readline())

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        reply = self.read()
        assert reply["ok"], reply
        return reply

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=10) == 0


async def main(binary):
    h = Harness(binary)
    port = h.info["port"]
    try:
        h.send(cmd="publish", frame={"tabId": "t1", "type": "background", "background": "#112233"})
        h.send(cmd="register", topic={"tabId": "t1", "vezororId": "o1"})
        h.send(cmd="publish", frame={"tabId": "t1", "vezororId": "o1", "type": "config", "size": 2})
        for i in range(3):
            h.send(cmd="publish", frame={"tabId": "t1", "vezororId": "o1", "type": "translation",
                                         "resultId": f"r{i}", "translatedText": f"Hallo {i} é"})
        async with websockets.connect(f"ws://127.0.0.1:{port}/ws?tab=t1&vezoror=o1") as ws:
            got = [json.loads(await asyncio.wait_for(ws.recv(), 5)) for _ in range(5)]
            assert [f["type"] for f in got] == ["background", "config", "translation", "translation",
                                                "translation"], got
            assert got[4]["translatedText"] == "Hallo 2 é", got
            # Server pings every 300 ms of silence here; the client's pongs
            # keep it attached well past three time-outs.
            await asyncio.sleep(1.5)
            h.send(cmd="publish", frame={"tabId": "t1", "vezororId": "o1", "type": "translation",
                                         "resultId": "live"})
            live = json.loads(await asyncio.wait_for(ws.recv(), 5))
            assert live["resultId"] == "live", live
            await ws.send("client text is read and discarded")
            h.send(cmd="unregister", tabId="t1", vezororId="o1")
            # The overlay's own feed is told to drop it, then closed.
            cleared = json.loads(await asyncio.wait_for(ws.recv(), 5))
            assert cleared == {"tabId": "t1", "vezororId": "o1", "type": "clear"}, cleared
            try:
                await asyncio.wait_for(ws.recv(), 5)
                raise AssertionError("expected the feed to close")
            except websockets.ConnectionClosed as closed:
                assert closed.code == 1001, closed.code
    finally:
        h.close()
    print("python websockets client: ok")


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
