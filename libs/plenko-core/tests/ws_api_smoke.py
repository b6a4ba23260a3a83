#!/usr/bin/python3
"""Talks to a running Control API with the websockets package: read, subscribe, authenticate,
set, and check the replies and one update byte for byte where they are fixed."""
import asyncio
import json
import sys

import websockets


async def ask(ws, request):
    await ws.send(json.dumps(request))
    return await asyncio.wait_for(ws.recv(), 5)


async def main(port):
    async with websockets.connect(f"ws://[::1]:{port}/anything", compression=None) as ws:
        general = json.loads(await ask(ws, {"method": "get", "path": "/general", "msgID": 1}))
        assert general["success"] is True and general["msgID"] == 1, general
        assert general["payload"]["_maxwebsockets"] == 10, general
        assert general["payload"]["_hardwareserial"].startswith("PLNK"), general

    async with websockets.connect(f"ws://127.0.0.1:{port}/", compression=None) as ws:
        reply = await ask(ws, {"method": "subscribe", "path": "/audio/mixers/0/faders/1/_volume"})
        assert reply == ('{"method":"subscribe","msgID":null,'
                         '"path":"/audio/mixers/0/faders/1/_volume","success":true}'), reply
        update = json.loads(await asyncio.wait_for(ws.recv(), 5))
        assert update["method"] == "update", update
        volume = update["payload"]["audio"]["mixers"]["0"]["faders"]["1"]["_volume"]
        assert volume in (0.5, 1.0), update

        reply = await ask(ws, {"method": "auth", "token": "smoke-token", "msgID": "a"})
        while '"update"' in reply:
            reply = await asyncio.wait_for(ws.recv(), 5)
        assert reply == '{"method":"auth","msgID":"a","success":true}', reply
        reply = await ask(ws, {"method": "set", "path": "/audio/mixers/0/faders/1/fader",
                               "payload": -6, "msgID": "b"})
        while '"update"' in reply:
            reply = await asyncio.wait_for(ws.recv(), 5)
        assert reply == ('{"method":"set","msgID":"b","path":"/audio/mixers/0/faders/1/fader",'
                         '"payload":-6,"success":true}'), reply
        pong = await ws.ping(b"smoke")
        await asyncio.wait_for(pong, 5)


asyncio.run(main(int(sys.argv[1])))
