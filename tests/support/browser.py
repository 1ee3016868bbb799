"""Headless Chromium for the tests of plot's HTML report, driven by
Selenium, with no way out to the network; and the data a report embeds,
read back from its page."""
from __future__ import absolute_import, division, print_function

import json
import os
import re
import shutil
import time

CHROMIUM = 'chromium'
CHROMEDRIVER = 'chromedriver'
# Every connection goes to a proxy where nothing listens, and no host name
# resolves: a page that asked for anything outside would find nothing.
OFFLINE_ARGUMENTS = ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--proxy-server=127.0.0.1:9', '--host-resolver-rules=MAP * ~NOTFOUND',
                     '--window-size=1400,1200']
DATA_ELEMENT = re.compile(
    r'<script type="application/json" id="curvedeck-data">(.*?)</script>', re.S)


def missing_browser():
    """Why the browser tests cannot run here, in one line; None when they
    can."""
    try:
        import selenium  # noqa: F401 (only whether it is there)
    except ImportError:
        return 'selenium is not installed'
    for program in (CHROMIUM, CHROMEDRIVER):
        if shutil.which(program) is None:
            return '%s is not installed (tools/system-packages.sh %s)' % (program, program)
    return None


# For the pages of a server the tests start on this machine: 127.0.0.1
# alone is reached, directly; anything else still finds nothing.
LOCAL_SERVER_ARGUMENTS = [argument.replace('~NOTFOUND', '~NOTFOUND, EXCLUDE 127.0.0.1')
                          for argument in OFFLINE_ARGUMENTS]


def start_chromium(local_server=False):
    """A headless Chromium under chromedriver, cut off from the network
    (but for 127.0.0.1 when local_server)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which(CHROMIUM)
    for argument in (LOCAL_SERVER_ARGUMENTS if local_server else OFFLINE_ARGUMENTS):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    # The driver and the browser without a preloaded library: the sanitizer
    # runs preload theirs for the interpreter, and would abort these.
    environment = dict((name, value) for name, value in os.environ.items() if name != 'LD_PRELOAD')
    return webdriver.Chrome(options=options,
                            service=Service(shutil.which(CHROMEDRIVER), env=environment))


def open_report(driver, path, timeout=30.0):
    """Opens the report from disk and waits for its first render."""
    driver.get('file://' + str(path))
    deadline = time.time() + timeout
    while time.time() < deadline:
        if driver.execute_script('return !!(window.curvedeckReport && '
                                 'window.curvedeckReport.firstRender)'):
            return
        time.sleep(0.05)
    raise AssertionError('the report did not render within %g s: %s'
                         % (timeout, driver.get_log('browser')))


def embedded_data(path):
    """The JSON data a report's page draws from."""
    with open(str(path), 'rb') as page:
        text = page.read().decode('utf-8')
    return json.loads(DATA_ELEMENT.search(text).group(1))


def page_traces(driver):
    """The page's traces as Plotly holds them: meta, visibility, name, x
    and y (None for a value that is not finite)."""
    return driver.execute_script('''
        return window.curvedeckReport.figure.data.map(function (trace) {
          function plain(values) {
            return Array.from(values, function (v) { return isFinite(v) ? v : null; });
          }
          return {meta: trace.meta, visible: trace.visible === undefined ? true : trace.visible,
                  name: trace.name, x: plain(trace.x), y: plain(trace.y)};
        });''')


def wait_for(condition, timeout=15.0, message=None):
    """Waits for what the page shows to change: condition() true within
    `timeout` seconds, else an AssertionError with message() if given."""
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise AssertionError('the page did not change within %g s%s' % (
                timeout, ': %s' % (message(),) if message else ''))
        time.sleep(0.05)
