"""Many pages open on one serve at once (Python 3, aiohttp's client): each
follows the stream of updates, while a callback grows a log and every tick
asks for zoomed windows as pages would. Kept apart from the tests that use
it because Python 2.7 cannot compile a coroutine."""
import asyncio
import json
import re
import time

import aiohttp

from support.browser import DATA_ELEMENT

# The start of each message of the stream: its kind and version, before
# its data.
MESSAGE_HEAD = re.compile(r'\{"kind":"(\w+)","version":(\d+),"data":')


class Load(object):
    """What the pages saw: for each, the (version, time) of every message;
    the requests that failed (a status, or the error of one that got no
    answer); the first page's events as sent, (version, kind, data text),
    where they were kept; when the last stream opened; and the page's text
    at the end."""

    def __init__(self, clients):
        self.arrivals = [[] for _ in range(clients)]
        self.failures = []
        self.first_events = []
        self.streams_opened = []
        self.final_page = None

    def versions(self, client):
        return [version for version, _ in self.arrivals[client]]

    def all_open_at(self):
        """When the last stream opened; None when some never did."""
        if len(self.streams_opened) < len(self.arrivals):
            return None
        return max(self.streams_opened)


def page_version(page_text):
    """The query that opens the stream on the version of the page."""
    data = json.loads(DATA_ELEMENT.search(page_text).group(1))
    return 'instance=%s&version=%d' % (data['instance'], data['version'])


async def load_page(session, url, failures):
    """The stream's query for the version of the page as a browser first
    gets it; None when the request failed."""
    try:
        async with session.get(url) as response:
            if response.status != 200:
                failures.append(response.status)
                return None
            return page_version(await response.text())
    except aiohttp.ClientError as error:
        failures.append(repr(error))
        return None


async def follow(session, url, load, client, from_page):
    """One page's stream, opened on version 0 or, from_page, on the version
    of the page loaded first (as the page itself does); the first page's
    events are kept when load.first_events is not None."""
    arrivals = load.arrivals[client]
    query = 'version=0'
    if from_page:
        query = await load_page(session, url, load.failures)
        if query is None:
            return
    kept_events = load.first_events if client == 0 else None
    try:
        async with session.ws_connect(url + 'events?' + query,
                                      max_msg_size=0) as stream:
            load.streams_opened.append(time.time())
            async for message in stream:
                if message.type != aiohttp.WSMsgType.TEXT:
                    break
                head = MESSAGE_HEAD.match(message.data)
                arrivals.append((int(head.group(2)), time.time()))
                if kept_events is not None:
                    kept_events.append((arrivals[-1][0], head.group(1),
                                        message.data[head.end():-1]))
    except aiohttp.WSServerHandshakeError as error:
        load.failures.append(error.status)
    except aiohttp.ClientError as error:
        load.failures.append(repr(error))


async def ask_window(session, url, high, failures):
    try:
        async with session.get(url + 'data?run=0&panel=0&x0=0&x1=%d' % high) as response:
            if response.status != 200:
                failures.append(response.status)
            await response.read()
    except aiohttp.ClientError as error:
        failures.append(repr(error))


async def grow_for(session, url, seconds, tick_seconds, grow, windows, failures):
    """Calls grow() every tick for `seconds`, asking for `windows` windows at
    once after each (grow returns the last x, the windows' right end); then
    waits three ticks for the last poll to reach the pages."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        high = grow()
        await asyncio.gather(*[ask_window(session, url, high, failures)
                               for _ in range(windows)])
        await asyncio.sleep(tick_seconds)
    await asyncio.sleep(3 * tick_seconds)


async def load_for(url, clients, seconds, tick_seconds, grow, as_pages, keep_first_events):
    load = Load(clients)
    if not keep_first_events:
        load.first_events = None
    connector = aiohttp.TCPConnector(limit=0)
    async with aiohttp.ClientSession(connector=connector) as session:
        pages = [asyncio.ensure_future(follow(session, url, load, client, as_pages))
                 for client in range(clients)]
        await grow_for(session, url, seconds, tick_seconds, grow, clients if as_pages else 1,
                       load.failures)
        async with session.get(url) as response:
            load.final_page = await response.text()
        for page in pages:
            page.cancel()
        await asyncio.gather(*pages, return_exceptions=True)
    return load


def run_load(url, clients, seconds, tick_seconds, grow, as_pages=False,
             keep_first_events=False):
    """`clients` pages on the server at url for `seconds`, grow() called every
    tick_seconds; the Load they saw. Each page streams from version 0, and
    one window is asked for each tick; as_pages: each loads the page first
    and streams from its version, and each asks for a window every tick,
    as pages zoomed into the run do. keep_first_events: the first page's
    events are kept whole (Load.first_events)."""
    return asyncio.run(load_for(url, clients, seconds, tick_seconds, grow, as_pages,
                                keep_first_events))
