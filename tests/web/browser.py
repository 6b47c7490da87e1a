#!/usr/bin/python3
"""Drives Debian's headless chromium through its DevTools protocol to check and picture the web
view's pages: the tests (tst_webpages) and scripts/screenshot-web.sh run it against a running
volmarkweb. Each command prints one JSON line of what it found and exits 0, or prints why it
failed and exits 1.

    browser.py overview URL TOTAL       the overview shows TOTAL; a place link goes down
    browser.py map URL                  the growth map draws and a click goes down
    browser.py names URL NAMES.json     the names show as text, none became markup
    browser.py paint URL                the overview's first paint and its numbers, in ms
    browser.py shot URL PAGE WIDTH HEIGHT OUT.png   a picture of URL + PAGE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import websocket

CHROMIUM = os.environ.get('KESTROM_CHROMIUM', '/usr/bin/chromium')
# Every wait gives up after this long (s): a page that has not shown by then is broken.
TIMEOUT = 30


class Failure(Exception):
    pass


class Browser:
    """One headless chromium with a fresh profile, and its first tab."""

    def __init__(self, width=1280, height=800, scale=1):
        self.profile = tempfile.mkdtemp(prefix='kestrom-chromium-')
        self.process = subprocess.Popen(
            [CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
             '--no-first-run', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--disable-extensions', '--hide-scrollbars',
             '--remote-debugging-port=0', '--remote-allow-origins=*',
             '--user-data-dir=' + self.profile, 'about:blank'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = self._port()
        deadline = time.time() + TIMEOUT
        while True:
            with urllib.request.urlopen('http://127.0.0.1:%d/json' % port) as answer:
                pages = [t for t in json.load(answer) if t.get('type') == 'page']
            if pages or time.time() > deadline:
                break
            time.sleep(0.1)
        if not pages:
            raise Failure('chromium opened no tab')
        self.socket = websocket.create_connection(pages[0]['webSocketDebuggerUrl'],
                                                  timeout=TIMEOUT, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call('Page.enable')
        self.call('Runtime.enable')
        self.call('Emulation.setDeviceMetricsOverride', width=width, height=height,
                  deviceScaleFactor=scale, mobile=width < 600)

    def _port(self):
        path = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            if self.process.poll() is not None:
                raise Failure('chromium ended at start')
            time.sleep(0.05)
        raise Failure('chromium did not open its DevTools port')

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
            shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        ask = self.next_id
        self.socket.send(json.dumps({'id': ask, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('id') == ask:
                if 'error' in message:
                    raise Failure('%s: %s' % (method, message['error']))
                return message.get('result', {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', expression=expression, awaitPromise=True,
                           returnByValue=True)
        if 'exceptionDetails' in result:
            raise Failure('script failed: %s' % json.dumps(result['exceptionDetails'])[:500])
        return result['result'].get('value')

    def wait_for(self, expression, what):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        error = self.evaluate("(document.querySelector('.error') || {}).textContent || ''")
        raise Failure('%s did not happen%s' % (what, ': ' + error if error else ''))

    def open(self, url):
        self.call('Page.navigate', url=url)
        self.wait_for("document.readyState === 'complete'", 'loading ' + url)

    def shot(self, out):
        import base64
        data = self.call('Page.captureScreenshot', format='png', captureBeyondViewport=False)
        with open(out, 'wb') as f:
            f.write(base64.b64decode(data['data']))

    def problems(self):
        """What the page's console said of failures and refused content."""
        said = []
        for event in self.events:
            if event.get('method') == 'Runtime.exceptionThrown':
                said.append(event['params']['exceptionDetails'].get('text', 'exception'))
            if event.get('method') == 'Runtime.consoleAPICalled' and \
                    event['params'].get('type') == 'error':
                said.append(' '.join(str(a.get('value', '')) for a in event['params']['args']))
        return said


# The page is drawn when its main part holds something besides the loading note, and no
# request is still on its way.
DRAWN = ("!!document.querySelector('main h1') && "
         "!document.querySelector('main > p.note:only-child')")


def overview(browser, url, total):
    browser.open(url + '/')
    browser.wait_for(DRAWN + " && !!document.querySelector('.figure')", 'the overview')
    shown = browser.evaluate("document.querySelector('.figure').textContent")
    if shown != total:
        raise Failure('the overview shows the network total %r, not %r' % (shown, total))
    disks = browser.evaluate("document.querySelectorAll('main table')[0].tBodies[0].rows.length")
    # Every node, then down into the first one by a click.
    browser.evaluate("document.querySelector('.links a').click()")
    browser.wait_for("location.pathname === '/place' && document.querySelector('main h1')"
                     ".textContent === 'All nodes'", 'the list of every node')
    first = browser.evaluate("document.querySelector('td.name a').textContent")
    browser.evaluate("document.querySelector('td.name a').click()")
    browser.wait_for("document.querySelector('main h1').textContent === %s" % json.dumps(first),
                     'going down into ' + first)
    place = browser.evaluate("new URLSearchParams(location.search).get('place')")
    steps = browser.evaluate("Array.from(document.querySelectorAll('#trail .step'))"
                             ".map(s => s.textContent)")
    if place != 'R\\' + first or steps != ['All', first]:
        raise Failure('going down showed %r under %r' % (place, steps))
    # Back where it came from, as a browser's Back button does.
    browser.evaluate("history.back()")
    browser.wait_for("document.querySelector('main h1').textContent === 'All nodes'", 'going back')
    return {'total': shown, 'disks': disks, 'down': place}


def growth_map(browser, url):
    browser.open(url + '/map?place=R')
    browser.wait_for("document.querySelectorAll('#map rect').length > 0", 'the growth map')
    rects = browser.evaluate("document.querySelectorAll('#map rect').length")
    tip = browser.evaluate("document.querySelector('#map g title').textContent")
    # A real click in the middle of the first place's rectangle goes into the deepest place
    # drawn there.
    box = browser.evaluate("(() => { const r = document.querySelector('#map g.zoom rect')"
                           ".getBoundingClientRect(); return [r.x + r.width / 2,"
                           " r.y + r.height / 2]; })()")
    target = browser.evaluate("document.elementFromPoint(%f, %f).closest('g.zoom').dataset.path"
                              % (box[0], box[1]))
    for kind in ('mousePressed', 'mouseReleased'):
        browser.call('Input.dispatchMouseEvent', type=kind, x=box[0], y=box[1], button='left',
                     clickCount=1)
    browser.wait_for("new URLSearchParams(location.search).get('place') === %s && "
                     "document.querySelectorAll('#map rect').length > 0" % json.dumps(target),
                     'going down into ' + target)
    return {'rects': rects, 'tip': tip.split('\n')[0], 'down': target}


def names(browser, url, names_file):
    with open(names_file, encoding='utf-8') as f:
        expected = json.load(f)
    browser.evaluate("window.__alerts = 0; window.alert = () => { window.__alerts++; }")
    found = {}
    for place, shown in expected['places'].items():
        browser.open(url + '/place?' + urllib.parse.urlencode({'place': place}))
        browser.wait_for(DRAWN + " && document.querySelectorAll('td.name').length > 0",
                         'the list of ' + place)
        cells = browser.evaluate("Array.from(document.querySelectorAll('td.name'))"
                                 ".map(c => c.textContent)")
        heading = browser.evaluate("document.querySelector('main h1').textContent")
        trail = browser.evaluate("Array.from(document.querySelectorAll('#trail .step'))"
                                 ".map(s => s.textContent)")
        for name in shown:
            if name not in cells:
                raise Failure('%r is not shown under %s (shown: %r)' % (name, place, cells))
        found[place] = {'cells': cells, 'heading': heading, 'trail': trail}
        # Nothing the names hold became an element, ran, or loaded.
        made = browser.evaluate(
            "document.querySelectorAll('main b, main i, main img, main script, main iframe,"
            " #trail b, #trail img, main a[href^=\"http\"], main a[href^=\"javascript\"]')"
            ".length + window.__alerts")
        if made:
            raise Failure('a name became markup under %s' % place)
    for place, heading in expected.get('headings', {}).items():
        if found[place]['heading'] != heading:
            raise Failure('the heading of %s is %r, not %r' % (place, found[place]['heading'],
                                                              heading))
    browser.open(url + '/map?' + urllib.parse.urlencode({'place': expected['map']}))
    browser.wait_for("document.querySelectorAll('#map rect').length > 0", 'the hostile map')
    tips = browser.evaluate("Array.from(document.querySelectorAll('#map title'))"
                            ".map(t => t.textContent.split('\\n')[0])")
    for tip in expected['tips']:
        if tip not in tips:
            raise Failure('no tool tip %r on the map (%r)' % (tip, tips))
    if browser.evaluate("document.querySelectorAll('#map b, #map script, #map a').length"):
        raise Failure('a name became markup on the map')
    said = [p for p in browser.problems() if 'favicon' not in p]
    if said:
        raise Failure('the page reported: %r' % said)
    return found


def paint(browser, url):
    start = time.time()
    browser.open(url + '/')
    browser.wait_for(DRAWN + " && document.querySelectorAll('main table').length >= 2",
                     'the overview')
    drawn = (time.time() - start) * 1000
    timing = browser.evaluate(
        "(() => { const n = performance.getEntriesByType('navigation')[0];"
        " const p = performance.getEntriesByName('first-contentful-paint')[0];"
        " return {firstContentfulPaint: p ? p.startTime : null,"
        " loaded: n ? n.loadEventEnd : null}; })()")
    timing['numbersShown'] = round(drawn)
    return timing


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, url = argv[1], argv[2].rstrip('/')
    width, height = 1280, 800
    if command == 'shot':
        width, height = int(argv[4]), int(argv[5])
    browser = Browser(width, height)
    try:
        if command == 'overview':
            result = overview(browser, url, argv[3])
        elif command == 'map':
            result = growth_map(browser, url)
        elif command == 'names':
            result = names(browser, url, argv[3])
        elif command == 'paint':
            result = paint(browser, url)
        elif command == 'shot':
            browser.open(url + argv[3])
            browser.wait_for(DRAWN, 'the page')
            # Charts and the map have drawn once the page is still for a moment.
            time.sleep(0.5)
            browser.shot(argv[6])
            result = {'shot': argv[6]}
        else:
            print('unknown command %s' % command, file=sys.stderr)
            return 2
    except (Failure, websocket.WebSocketException, OSError) as failure:
        print('FAIL: %s' % failure)
        return 1
    finally:
        browser.close()
    print(json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
