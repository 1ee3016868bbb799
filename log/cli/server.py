"""serve's HTTP server (Python 3, aiohttp): the report's page, its two
scripts, the WebSocket stream that pushes each poll's changes to the open
pages, and the windows a zoom asks for. Nothing else is served: there is
no route to a file, so no path (a '..', an encoded slash, a symlink) can
reach one. A request whose Host header names neither 127.0.0.1, localhost
nor the --host given is refused (403), so that a web page whose name was
made to resolve here (DNS rebinding) cannot read the runs.

The polls run in a thread (the reader blocks, without the interpreter's
lock); the event loop only answers requests and passes messages on."""
import asyncio
import concurrent.futures
import hashlib
import math
import signal
import urllib.parse

from aiohttp import web

from log.cli.dashboard import Message, import_libraries
from log.cli.errors import CommandError, write_output
from log.drawing import report

# Each open page's stream is pinged this often, so that a proxy does not
# take a quiet stream for a dead one, and a page gone without a word is
# noticed.
KEEP_ALIVE_SECONDS = 15.0
# How long the open connections get to close once Ctrl-C came.
CLOSING_SECONDS = 1.0
# Each response says what it is and keeps the page to its own scripts.
SAFE_HEADERS = {
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'Content-Security-Policy': "default-src 'none'; script-src 'self'; connect-src 'self'; "
                               "style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
}
# The page asks for each script by the hash of its content, and a browser
# may keep a script so asked for: kept, it is kept compiled too, where a
# new tab would otherwise spend a second compiling Plotly again.
SCRIPT_CACHING = {'Cache-Control': 'public, max-age=31536000, immutable'}


def content_tag(content):
    return hashlib.sha256(content).hexdigest()[:20]


class Server(object):
    """The dashboard served: the pages' event queues, the allowed Host
    headers (known once the port is bound) and the scripts, read once."""

    def __init__(self, dashboard, interval):
        self.dashboard = dashboard
        self.interval = interval
        self.queues = set()
        self.allowed_hosts = set()
        self.first_poll = asyncio.Event()
        self.polls = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix='curvedeck poll')
        with open(report.plotly_script_path(), 'rb') as script:
            self.plotly_script = script.read()
        with open(report.PAGE_SCRIPT, 'rb') as script:
            self.page_script = script.read()
        self.plotly_tag = content_tag(self.plotly_script)
        self.page_script_tag = content_tag(self.page_script)
        page_start, self.page_end = report.served_page_parts(
            'plotly.min.js?v=' + self.plotly_tag, 'report_page.js?v=' + self.page_script_tag)
        self.page_start = page_start.encode('utf-8')

    def application(self):
        app = web.Application(middlewares=[self.check_host])
        app.router.add_get('/', self.page)
        app.router.add_get('/plotly.min.js', self.plotly)
        app.router.add_get('/report_page.js', self.page_js)
        app.router.add_get('/events', self.events)
        app.router.add_get('/data', self.window)
        app.on_shutdown.append(self.close_events)
        return app

    def allow(self, host, port):
        """The Host headers this server answers: its address and localhost,
        with the port (a browser leaves out port 80)."""
        names = set(['127.0.0.1', 'localhost', '[::1]', host.lower()])
        names = set('[%s]' % name if ':' in name and not name.startswith('[') else name
                    for name in names)
        self.allowed_hosts = set('%s:%d' % (name, port) for name in names)
        if port == 80:
            self.allowed_hosts |= names

    @web.middleware
    async def check_host(self, request, handler):
        if request.headers.get('Host', '').lower() not in self.allowed_hosts:
            return web.Response(status=403, text='403: not a name of this server\n')
        response = await handler(request)
        response.headers.update(SAFE_HEADERS)
        return response

    async def page(self, request):
        """The page in two parts: its start at once, so that the browser
        loads and runs Plotly while the first poll reads the logs, and the
        rest (the data, the page's own script) once there is data."""
        response = web.StreamResponse(headers={'Cache-Control': 'no-store'})
        response.content_type = 'text/html'
        response.charset = 'utf-8'
        response.headers.update(SAFE_HEADERS)
        await response.prepare(request)
        try:
            await response.write(self.page_start)
            await self.first_poll.wait()
            rest = report.script_text(self.dashboard.snapshot.data) + self.page_end
            await response.write(rest.encode('utf-8'))
        except ConnectionError:
            pass
        return response

    async def plotly(self, request):
        return self.script_response(request, self.plotly_script, self.plotly_tag)

    async def page_js(self, request):
        return self.script_response(request, self.page_script, self.page_script_tag)

    @staticmethod
    def script_response(request, script, tag):
        """A script, one the browser may keep when asked for by the tag of
        its content, as the page asks."""
        headers = SCRIPT_CACHING if request.query.get('v') == tag else {}
        return web.Response(body=script, content_type='application/javascript', headers=headers)

    async def events(self, request):
        """The stream of one open page, a WebSocket (a browser keeps six
        plain connections to a server, which six open pages' streams would
        take up; its WebSockets do not count among them): at once the whole
        data when the page was made from another version than the server's
        (or by another serve), then each poll's message; it ends when the
        page goes or the server stops. A browser opens a WebSocket for any
        page, so one from another site's page (its Origin not this server)
        is refused."""
        if not same_origin(request):
            return web.Response(status=403, text='403: not a page of this server\n')
        socket = web.WebSocketResponse(heartbeat=KEEP_ALIVE_SECONDS)
        await socket.prepare(request)
        queue = asyncio.Queue()
        self.queues.add(queue)
        # The page sends nothing; reading is what notices that it closed.
        closed = asyncio.ensure_future(socket.receive())
        try:
            if not await first_of(self.first_poll.wait(), closed):
                return socket
            seen = (request.query.get('instance'), request.query.get('version'))
            snapshot = self.dashboard.snapshot
            if seen != (self.dashboard.instance, str(snapshot.version)):
                await socket.send_str(self.reset_text(snapshot))
            # A message queued while the page waited for the first poll may
            # be one the reset already brought it to.
            sent_version = snapshot.version
            while True:
                message = await first_of(queue.get(), closed)
                if message is None:
                    break
                if message.version > sent_version:
                    await socket.send_str(message.text)
                    sent_version = message.version
        except ConnectionError:
            pass
        finally:
            self.queues.discard(queue)
            closed.cancel()
            await socket.close()
        return socket

    @staticmethod
    def reset_text(snapshot):
        return Message('reset', snapshot.version, snapshot.data).text

    async def window(self, request):
        """/data?run=R&panel=P&clock=C&x0=LOW&x1=HIGH: the lines of run R in
        panel P reduced over that window of clock C alone."""
        try:
            run_index = int(request.query['run'])
            panel_index = int(request.query['panel'])
            clock = request.query.get('clock', 'iters')
            x_window = (float(request.query['x0']), float(request.query['x1']))
        except (KeyError, ValueError):
            return web.Response(status=400, text='400: run, panel, x0 and x1 are numbers\n')
        if not (all(math.isfinite(value) for value in x_window) and x_window[0] <= x_window[1]):
            return web.Response(status=400, text='400: x0 and x1 are finite, x0 <= x1\n')
        loop = asyncio.get_running_loop()
        lines = await loop.run_in_executor(self.polls, self.dashboard.window, run_index,
                                           panel_index, clock, x_window)
        if lines is None:
            return web.Response(status=404, text='404: no such run, panel or clock\n')
        return web.json_response(lines, headers={'Cache-Control': 'no-store'})

    async def close_events(self, app):
        for queue in list(self.queues):
            queue.put_nowait(None)

    async def poll_forever(self):
        """Polls every interval, in the thread, and passes each message on to
        every open page."""
        loop = asyncio.get_running_loop()
        loop.run_in_executor(None, import_libraries)
        while True:
            started = loop.time()
            message = await loop.run_in_executor(self.polls, self.dashboard.poll)
            self.first_poll.set()
            if message is not None:
                for queue in list(self.queues):
                    queue.put_nowait(message)
            await loop.run_in_executor(self.polls, self.dashboard.settle)
            await asyncio.sleep(max(0.0, self.interval - (loop.time() - started)))


def same_origin(request):
    """True unless the request comes from a page of another site: its Origin
    (which a browser sends with every WebSocket it opens) names this
    server as the Host header does. A client that is not a browser sends
    none."""
    origin = request.headers.get('Origin')
    if origin is None:
        return True
    return urllib.parse.urlsplit(origin).netloc.lower() == request.headers.get('Host', '').lower()


async def first_of(awaitable, closed):
    """What `awaitable` gives, or None when the page's stream closed first
    (`closed`, the future of its next message, done)."""
    waiting = asyncio.ensure_future(awaitable)
    await asyncio.wait([waiting, closed], return_when=asyncio.FIRST_COMPLETED)
    if not waiting.done():
        waiting.cancel()
        return None
    return waiting.result()


def address_of(host, port):
    shown = '[%s]' % host if ':' in host else host
    return 'http://%s:%d/' % (shown, port)


async def serve_until_stopped(dashboard, host, port, interval):
    """Serves until SIGINT or SIGTERM (or a poll fails unexpectedly, whose
    exception it raises once the connections are closed); prints the
    address as soon as the port is bound, before the first poll ends."""
    server = Server(dashboard, interval)
    runner = web.AppRunner(server.application(), handle_signals=False, access_log=None,
                           shutdown_timeout=CLOSING_SECONDS)
    await runner.setup()
    loop = asyncio.get_running_loop()
    stopped = asyncio.Event()
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signal_number, stopped.set)
    polling = None
    try:
        site = web.TCPSite(runner, host, port)
        try:
            await site.start()
        except OSError as error:
            raise CommandError('cannot listen on %s: %s' % (address_of(host, port),
                                                            error.strerror or error))
        bound_port = runner.addresses[0][1]
        server.allow(host, bound_port)
        polling = asyncio.ensure_future(server.poll_forever())
        write_output(address_of(host, bound_port) + '\n')
        stopping = asyncio.ensure_future(stopped.wait())
        await asyncio.wait([polling, stopping], return_when=asyncio.FIRST_COMPLETED)
        stopping.cancel()
        if polling.done():
            polling.result()
    finally:
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            loop.remove_signal_handler(signal_number)
        if polling is not None:
            polling.cancel()
        await runner.cleanup()
        server.polls.shutdown(wait=False)


def serve(dashboard, host, port, interval):
    asyncio.run(serve_until_stopped(dashboard, host, port, interval))
