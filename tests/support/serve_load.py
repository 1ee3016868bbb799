"""Many pages open on one serve at once (Python 3, aiohttp's client): each
follows the stream of updates, while a callback grows a log and every tick
asks for a zoomed window as a page would. Kept apart from the tests that
use it because Python 2.7 cannot compile a coroutine."""
import asyncio
import time

import aiohttp


class Load(object):
    """What the pages saw: for each, the (version, time) of every message;
    the statuses of requests that failed; and the page's text at the end."""

    def __init__(self, clients):
        self.arrivals = [[] for _ in range(clients)]
        self.failures = []
        self.final_page = None

    def versions(self, client):
        return [version for version, _ in self.arrivals[client]]


async def follow(session, url, arrivals, failures):
    async with session.get(url + 'events?version=0') as response:
        if response.status != 200:
            failures.append(response.status)
            return
        async for line in response.content:
            if line.startswith(b'id: '):
                arrivals.append((int(line[4:]), time.time()))


async def grow_for(session, url, seconds, tick_seconds, grow, failures):
    """Calls grow() every tick for `seconds`, asking for a window after each
    (grow returns the last x, the window's right end); then waits three
    ticks for the last poll to reach the pages."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        high = grow()
        async with session.get(url + 'data?run=0&panel=0&x0=0&x1=%d' % high) as response:
            if response.status != 200:
                failures.append(response.status)
            await response.read()
        await asyncio.sleep(tick_seconds)
    await asyncio.sleep(3 * tick_seconds)


async def load_for(url, clients, seconds, tick_seconds, grow):
    load = Load(clients)
    connector = aiohttp.TCPConnector(limit=0)
    async with aiohttp.ClientSession(connector=connector) as session:
        pages = [asyncio.ensure_future(follow(session, url, arrivals, load.failures))
                 for arrivals in load.arrivals]
        await grow_for(session, url, seconds, tick_seconds, grow, load.failures)
        async with session.get(url) as response:
            load.final_page = await response.text()
        for page in pages:
            page.cancel()
        await asyncio.gather(*pages, return_exceptions=True)
    return load


def run_load(url, clients, seconds, tick_seconds, grow):
    """`clients` pages on the server at url for `seconds`, grow() called every
    tick_seconds; the Load they saw."""
    return asyncio.run(load_for(url, clients, seconds, tick_seconds, grow))
