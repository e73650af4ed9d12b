#!/usr/bin/python3
"""The page in a real browser (headless chromium driven by Selenium), against the native program.

A card of generated camera files (every kind, DC50 and DC40 too, a folder tree, a damaged file, a
file cut short, a file of no camera) goes through the page's folder chooser and through the native
`camera-rescue --png`; every picture must have the same pixels (and the same PNG bytes), the
page's ZIP must list exactly its pictures, its CSV the native report's rows, no request may leave
the page's origin, and Stop must stop a run. Damaged compressed DC120 files (make_samples
--damaged-compressed) must get the native verdicts, reasons and picture bytes. The page as one
file (camera-rescue.html), opened from disk, must give the same pictures with either module and
make no request; the site's folder opened from disk must say at once that it can't work there.

  test_page.py --site build/web/site --page-file build/web/camera-rescue.html --native build/web/native
               --work DIR [--screenshot PNG]
"""
import argparse
import base64
import contextlib
import csv
import functools
import hashlib
import http.server
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ARGS = None


def chromium(width=1100, height=1400, log_requests=True, cpus=None):
    """Headless chromium; log_requests keeps the DevTools log of every request the page makes.
    cpus: how many of this machine's processors the browser may use (all when None); chromium
    gives the page one worker per processor it may use, so 2 runs it as on a two-core laptop."""
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    profile = tempfile.mkdtemp(prefix='page-test-profile-')
    flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--disable-dev-shm-usage', f'--user-data-dir={profile}', f'--window-size={width},{height}',
             '--force-color-profile=srgb']
    # chromium's sandbox refuses to start as root; anyone else keeps it.
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        flags.append('--no-sandbox')
    for flag in flags:
        options.add_argument(flag)
    if log_requests:
        options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    # The processors this thread may use pass to chromedriver and the browser it starts.
    allowed = os.sched_getaffinity(0) if cpus is not None else None
    if allowed is not None:
        os.sched_setaffinity(0, sorted(allowed)[:cpus])
    try:
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    finally:
        if allowed is not None:
            os.sched_setaffinity(0, allowed)
    driver.profile = profile
    return driver


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@contextlib.contextmanager
def serve(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f'http://127.0.0.1:{server.server_address[1]}'
    finally:
        server.shutdown()
        server.server_close()


def make_card(work, make_samples):
    """card/: the samples, a deeper folder, a damaged and a short file, a file of no camera."""
    card = os.path.join(work, 'card')
    shutil.rmtree(card, ignore_errors=True)
    subprocess.run([make_samples, card, '--count', '2'], check=True, stdout=subprocess.DEVNULL)
    deep = os.path.join(card, 'DCIM', '100KODAK', 'deeper')
    os.makedirs(deep)
    shutil.copy(os.path.join(card, 'dc120_plain.kdc'), os.path.join(deep, 'copy of plain.KDC'))
    shutil.copy(os.path.join(card, 'pic_half.cmt'), os.path.join(card, 'DCIM', 'half.CMT'))
    # Names that differ only in case claim one picture name: HALF.png, then half.CMT.png.
    shutil.copy(os.path.join(card, 'pic_full.dc2'), os.path.join(card, 'DCIM', 'HALF.dc2'))
    with open(os.path.join(card, 'dc120_jpeg.kdc'), 'rb') as f:
        jpeg = bytearray(f.read())
    # The header kept, the JPEG stream cut off after its first few hundred bytes.
    with open(os.path.join(card, 'DCIM', 'damaged.kdc'), 'wb') as f:
        f.write(jpeg[:15680 + 400])
    with open(os.path.join(card, 'short.dc2'), 'wb') as f:
        f.write(b'\x00' * 300)  # cut short before its first row
    with open(os.path.join(card, 'notes.txt'), 'w') as f:
        f.write('not a picture\n')
    # A name outside ASCII, for the ZIP; an uncompressed file cut short, for the badge.
    shutil.copy(os.path.join(card, 'pic_full.dc2'), os.path.join(card, 'DCIM', 'café ü.dc2'))
    with open(os.path.join(card, 'dc120_plain.kdc'), 'rb') as f:
        plain = f.read()
    with open(os.path.join(card, 'DCIM', 'cut.kdc'), 'wb') as f:
        f.write(plain[:300000])
    # A DC50 file whose coded picture (from byte 19712) ends half way.
    with open(os.path.join(card, 'dc50.kdc'), 'rb') as f:
        dc50 = f.read()
    with open(os.path.join(card, 'DCIM', 'cut50.kdc'), 'wb') as f:
        f.write(dc50[:19712 + (len(dc50) - 19712) // 2])
    # Camera files' dates of their own (June 1998, a minute apart), which the ZIP's pictures keep.
    for number, (folder, _, names) in enumerate(os.walk(card)):
        for k, name in enumerate(sorted(names)):
            stamp = 897818400 + 3600 * number + 60 * k
            os.utime(os.path.join(folder, name), (stamp, stamp))
    return card


def native_run(work, camera_rescue, *options, folder='card'):
    out = os.path.join(work, 'native' + ''.join(options).replace('-', '_') + ('' if folder == 'card' else '_' + folder))
    shutil.rmtree(out, ignore_errors=True)
    report = out + '.csv'
    subprocess.run([camera_rescue, '--png', *options, '-q', '--out', out, '--report', report, folder],
                   cwd=work, check=False, stdout=subprocess.DEVNULL)
    with open(report, newline='') as f:
        rows = list(csv.DictReader(f))
    return out, rows


# Put before a script run in the page: bytes (a Uint8Array or Uint8ClampedArray) as base64, for
# the answer to Python.
TO_BASE64 = '''
      const toBase64 = (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 32768)
        s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)); return btoa(s); };'''


def page_results(driver):
    """The finished run's results, their pictures' bytes in base64 (the page keeps a picture as
    bytes until it is opened or saved, then as a Blob)."""
    return driver.execute_async_script(TO_BASE64 + '''
      const done = arguments[0];
      Promise.all(window.cameraRescue.lastResults.map(async (r) => ({path: r.path, kind: r.kind,
        status: r.status, reason: r.reason, incomplete: r.incomplete, name: r.name, camera: r.camera, width: r.width,
        height: r.height,
        bytes: r.picture ? toBase64(new Uint8Array(await r.picture.arrayBuffer()))
          : r.bytes ? toBase64(r.bytes) : null})))
        .then(done);''')


def run_page(driver, url, folder, camera_jpeg=False):
    driver.get(url)
    if camera_jpeg:
        driver.find_element(By.ID, 'settings').click()
        driver.find_element(By.CSS_SELECTOR, 'input[value="camera-jpeg"]').click()
    driver.find_element(By.ID, 'pick-folder').send_keys(folder)
    wait_finished(driver)


def wait_finished(driver, seconds=120):
    end = time.time() + seconds
    while time.time() < end:
        if driver.execute_script('return document.body.dataset.finished || ""'):
            return
        time.sleep(0.1)
    raise AssertionError('the page did not finish: ' + driver.find_element(By.ID, 'status').text)


def requested(driver):
    """The address of every request in the driver's DevTools log since it was last read."""
    urls = set()
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        if message['method'] == 'Network.requestWillBeSent':
            urls.add(message['params']['request']['url'])
    return urls


def pixels(data):
    image = Image.open(io.BytesIO(data))
    return image.mode, image.size, image.tobytes()


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = ARGS.work
        os.makedirs(cls.work, exist_ok=True)
        native = ARGS.native
        cls.camera_rescue = os.path.join(native, 'camera-rescue', 'camera-rescue')
        cls.card = make_card(cls.work, os.path.join(native, 'tools', 'make_samples'))
        cls.native_out, cls.native_rows = native_run(cls.work, cls.camera_rescue)
        cls.server = serve(ARGS.site)
        cls.url = cls.server.__enter__()
        cls.driver = chromium()
        run_page(cls.driver, cls.url + '/index.html', cls.card)
        cls.results = page_results(cls.driver)
        if ARGS.screenshot:
            cls.driver.execute_script('document.querySelector("#pictures li button").scrollIntoView()')
            cls.driver.execute_script('window.scrollTo(0, 0)')
            cls.driver.set_window_size(1100, 1200)
            height = cls.driver.execute_script('return document.documentElement.scrollHeight')
            # The whole page, beyond the window's height.
            shot = cls.driver.execute_cdp_cmd('Page.captureScreenshot', {
                'captureBeyondViewport': True,
                'clip': {'x': 0, 'y': 0, 'width': 1100, 'height': min(height, 3000), 'scale': 1}})
            with open(ARGS.screenshot, 'wb') as f:
                f.write(base64.b64decode(shot['data']))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.driver.profile, ignore_errors=True)
        cls.server.__exit__(None, None, None)

    def card_file_base64(self, name):
        with open(os.path.join(self.card, name), 'rb') as f:
            return base64.b64encode(f.read()).decode()

    def by_path(self):
        return {r['path']: r for r in self.results}

    def test_every_file_is_found_and_named_as_camera_rescue_does(self):
        page = {r['path']: (r['kind'], r['status'], r['reason']) for r in self.results}
        native = {row['path']: (row['kind'], row['result'], row['reason']) for row in self.native_rows}
        self.assertEqual(page, native)
        self.assertEqual(page['card/DCIM/damaged.kdc'][1], 'failed')
        self.assertEqual(page['card/short.dc2'][1], 'cut short')
        self.assertEqual(page['card/notes.txt'][1], 'not a camera file')
        self.assertIn('card/DCIM/100KODAK/deeper/copy of plain.KDC', page)

    def assert_native_pictures(self, results):
        converted = [r for r in results if r['status'] == 'converted']
        self.assertEqual(len(converted), sum(row['result'] == 'converted' for row in self.native_rows))
        kinds = set()
        for result in converted:
            with self.subTest(path=result['path']):
                # The page's names are camera-rescue's under --out: the folder keeps its name.
                with open(os.path.join(self.native_out, result['name']), 'rb') as f:
                    native = f.read()
                mine = base64.b64decode(result['bytes'])
                self.assertEqual(pixels(mine), pixels(native))
                self.assertEqual(mine, native)  # the same encoder, the same settings
                kinds.add(result['kind'])
        self.assertEqual(kinds, {'DC20', 'DC120 uncompressed', 'DC120 compressed', 'DC50', 'DC40'})

    def test_every_picture_equals_the_native_picture(self):
        # chromium has WebAssembly SIMD: the page runs the SIMD module wherever the site has one.
        has_simd_module = os.path.exists(os.path.join(ARGS.site, 'simd', 'rescue.wasm'))
        self.assertEqual(self.driver.execute_script('return window.cameraRescue.simd'), has_simd_module)
        self.assert_native_pictures(self.results)

    def test_plain_module_gives_the_same_pictures(self):
        driver = chromium()
        try:
            run_page(driver, self.url + '/index.html?simd=none', self.card)
            self.assertIs(driver.execute_script('return window.cameraRescue.simd'), False)
            results = page_results(driver)
        finally:
            driver.quit()
            shutil.rmtree(driver.profile, ignore_errors=True)
        self.assert_native_pictures(results)

    def test_damaged_compressed_files_as_camera_rescue(self):
        # Damaged compressed DC120 files (make_samples --damaged-compressed): every file's verdict
        # and reason, and every picture's bytes, as the native camera-rescue's (the same libjpeg,
        # tools/build-jpeg-library).
        folder = os.path.join(self.work, 'damaged')
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run([os.path.join(ARGS.native, 'tools', 'make_samples'), '--damaged-compressed', folder],
                       check=True, stdout=subprocess.DEVNULL)
        native_out, native_rows = native_run(self.work, self.camera_rescue, folder='damaged')
        driver = chromium()
        try:
            run_page(driver, self.url + '/index.html', folder)
            results = page_results(driver)
        finally:
            driver.quit()
            shutil.rmtree(driver.profile, ignore_errors=True)

        def digest(data):
            return hashlib.sha256(data).hexdigest() if data is not None else None
        page = {r['path']: (r['status'], r['reason'],
                            digest(base64.b64decode(r['bytes'])) if r['status'] == 'converted' else None)
                for r in results}
        native = {}
        for row in native_rows:
            picture = None
            if row['result'] == 'converted':
                with open(os.path.join(self.work, row['output']), 'rb') as f:
                    picture = f.read()
            native[row['path']] = (row['result'], row['reason'], digest(picture))
        self.assertEqual(set(page), set(native))
        differ = [f'{path}: page {page[path]}, native {native[path]}'
                  for path in sorted(native) if page[path] != native[path]]
        self.assertFalse(differ, f'{len(differ)} of {len(native)} files differ:\n' + '\n'.join(differ))
        results_seen = {verdict for verdict, _, _ in native.values()}
        self.assertEqual(results_seen, {'converted', 'failed'})

    def test_the_code_is_warmed_up_when_the_page_loads(self):
        # The first worker converts a made-up DC20 picture while the page waits for files.
        self.assertIs(self.driver.execute_async_script(
            'window.cameraRescue.prepare().then(arguments[0])'), True)

    def test_zip_holds_the_pictures_in_their_folders(self):
        data = base64.b64decode(self.driver.execute_async_script(TO_BASE64 + '''
          const done = arguments[0];
          const blob = window.cameraRescue.picturesZip(window.cameraRescue.lastResults);
          blob.arrayBuffer().then((buffer) => done(toBase64(new Uint8Array(buffer))));'''))
        archive = zipfile.ZipFile(io.BytesIO(data))
        self.assertIsNone(archive.testzip())  # every CRC right
        expected = {r['name']: base64.b64decode(r['bytes']) for r in self.results if r['status'] == 'converted'}
        self.assertEqual(sorted(archive.namelist()), sorted(expected))
        self.assertIn('card/DCIM/100KODAK/deeper/copy of plain.png', expected)
        self.assertIn('card/DCIM/café ü.png', expected)
        for name, picture in expected.items():
            self.assertEqual(archive.read(name), picture)
        # Made on Unix with UTF-8 names; each picture dated as its camera file (to DOS's 2 s).
        camera_file = {r['name']: r['path'] for r in self.results if r['status'] == 'converted'}
        for info in archive.infolist():
            self.assertEqual(info.create_system, 3, info.filename)
            self.assertTrue(info.flag_bits & 0x800, info.filename)
            self.assertEqual(info.external_attr >> 16, 0o100644, info.filename)
            stamp = os.stat(os.path.join(self.work, camera_file[info.filename])).st_mtime
            want = time.localtime(stamp)[:6]
            self.assertEqual(info.date_time, want[:5] + (want[5] // 2 * 2,), info.filename)
        # Debian's unzip lists the names as they are, without a code page's garbling.
        path = os.path.join(self.work, 'pictures.zip')
        with open(path, 'wb') as f:
            f.write(data)
        listed = subprocess.run(['unzip', '-l', path], capture_output=True, check=True).stdout.decode('utf-8')
        self.assertIn(' card/DCIM/café ü.png\n', listed)
        self.assertIn(' card/DCIM/100KODAK/deeper/copy of plain.png\n', listed)

    def test_an_incomplete_picture_has_its_badge(self):
        # A developed DC120 picture (sensor row 335 on missing, 12 rows of reach, 976 rows to 960)
        # and a DC50 picture (its bands from the 68th on, 16 rows of reach and crop): flagged as
        # camera-rescue flags them.
        badges = [b.text for b in self.driver.find_elements(By.CSS_SELECTOR, '#pictures .badge.incomplete')]
        native = {row['path']: row['missing'] for row in self.native_rows}
        for path, text in (('card/DCIM/cut.kdc', 'rows 317 to 959 missing'),
                           ('card/DCIM/cut50.kdc', 'rows 252 to 503 missing')):
            with self.subTest(path=path):
                cut = self.by_path()[path]
                self.assertEqual((cut['status'], cut['incomplete'], native[path]), ('converted', text, text))
                self.assertIn('Incomplete: ' + text, badges)

    def test_api_gives_the_pictures_bytes_by_default(self):
        # Without asBlob, convert() gives each picture's file as bytes in memory.
        answer = self.driver.execute_async_script(TO_BASE64 + '''
          const [file, done] = arguments;
          const bytes = Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
          window.cameraRescue.convert([{ file: new File([bytes], 'one.kdc'), path: 'in/one.kdc' }])
            .then(([r]) => done({ name: r.name, picture: r.picture, bytes: toBase64(r.bytes) }));''',
            self.card_file_base64('dc120_plain.kdc'))
        self.assertEqual(answer['name'], 'in/one.png')
        self.assertIsNone(answer['picture'])
        with open(os.path.join(self.native_out, 'card', 'dc120_plain.png'), 'rb') as f:
            self.assertEqual(base64.b64decode(answer['bytes']), f.read())

    def test_api_gives_blobs_beyond_the_bytes_it_keeps(self):
        # With asBlob and keepBytes, the pictures asked for once the run holds that many bytes come
        # as Blobs: with keepBytes 1, all but the first files given to the workers at once.
        answer = self.driver.execute_async_script(TO_BASE64 + '''
          const [file, done] = arguments;
          const bytes = Uint8Array.from(atob(file), (c) => c.charCodeAt(0));
          const count = 4 * navigator.hardwareConcurrency + 1;  // more than the workers are given at once
          const files = Array.from({ length: count }, (_, k) => ({ file: new File([bytes], 'one.kdc'), path: `in${k}/one.kdc` }));
          window.cameraRescue.convert(files, {}, { asBlob: true, keepBytes: 1 }).then(async (results) => {
            const same = await Promise.all(results.map(async (r) => {
              const mine = r.picture ? new Uint8Array(await r.picture.arrayBuffer()) : r.bytes;
              return mine.length === results[0].bytes.length && mine.every((b, i) => b === results[0].bytes[i]); }));
            done({ first: toBase64(results[0].bytes), asBytes: results.filter((r) => r.bytes).length,
                   lastIsBlob: results[count - 1].picture instanceof Blob && results[count - 1].bytes === null, same }); });''',
            self.card_file_base64('dc120_plain.kdc'))
        with open(os.path.join(self.native_out, 'card', 'dc120_plain.png'), 'rb') as f:
            self.assertEqual(base64.b64decode(answer['first']), f.read())
        self.assertGreaterEqual(answer['asBytes'], 1)
        self.assertTrue(answer['lastIsBlob'])
        self.assertTrue(all(answer['same']))

    def test_grid_shows_the_pictures_in_the_order_of_the_files(self):
        # Whatever order they finish in.
        shown = self.driver.execute_script(
            "return [...document.querySelectorAll('#pictures li a')].map((a) => a.textContent)")
        self.assertEqual(shown, [r['path'] for r in self.results if r['status'] == 'converted'])

    def test_thumbnails_are_drawn_as_they_come_near_the_window(self):
        # Each thumbnail: the mean of each 3 x 3 (DC20) or 6 x 6 (DC120) square of the picture,
        # halves rounded up, drawn only when its item comes near the window.
        state = TO_BASE64 + '''
          return [...document.querySelectorAll('#pictures li')].map((li) => {
            const canvas = li.querySelector('canvas');
            if (!canvas) return null;
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            return { name: li.querySelector('a').textContent, width: canvas.width, height: canvas.height,
                     drawn: data[3] === 255, rgba: toBase64(data) }; })'''
        self.driver.set_window_size(1100, 600)
        self.driver.get(self.driver.current_url)  # a fresh run in a short window
        self.driver.find_element(By.ID, 'pick-folder').send_keys(self.card)
        wait_finished(self.driver)
        time.sleep(0.5)
        items = [i for i in self.driver.execute_script(state) if i]
        self.assertTrue(items[0]['drawn'])
        self.assertFalse(items[-1]['drawn'])  # far below the window
        self.driver.execute_script("document.querySelector('#pictures li:last-child').scrollIntoView()")
        time.sleep(0.5)
        items = [i for i in self.driver.execute_script(state) if i]
        self.assertTrue(items[-1]['drawn'])
        names = {r['path']: r['name'] for r in self.results}
        for item in (items[0], items[-1]):
            with self.subTest(path=item['name']):
                with open(os.path.join(self.native_out, names[item['name']]), 'rb') as f:
                    image = Image.open(io.BytesIO(f.read())).convert('RGB')
                width, height = image.size
                f = max(-(-width // 240), -(-height // 180))
                self.assertEqual((item['width'], item['height']), (width // f, height // f))
                rgb = image.tobytes()
                want = bytearray()
                for y in range(height // f):
                    for x in range(width // f):
                        for c in range(3):
                            total = sum(rgb[((y * f + dy) * width + x * f + dx) * 3 + c]
                                        for dy in range(f) for dx in range(f))
                            want.append((total + f * f // 2) // (f * f))
                        want.append(255)
                self.assertEqual(base64.b64decode(item['rgba']), bytes(want))
        self.driver.set_window_size(1100, 1400)

    def test_csv_report_has_the_native_rows(self):
        text = self.driver.execute_script(
            'return window.cameraRescue.reportCsv(window.cameraRescue.lastResults)')
        rows = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(list(rows[0].keys()), list(self.native_rows[0].keys()))
        prefix = self.native_out + '/'

        def comparable(row, output_prefix):
            row = dict(row)
            del row['milliseconds']
            if row['output']:
                self.assertTrue(row['output'].startswith(output_prefix), row['output'])
                row['output'] = row['output'][len(output_prefix):]
            return row
        mine = sorted((comparable(r, '') for r in rows), key=lambda r: r['path'])
        native = sorted((comparable(r, prefix) for r in self.native_rows), key=lambda r: r['path'])
        self.assertEqual(mine, native)

    def test_csv_fields_are_quoted_and_kept_from_formulas_as_camera_rescue_does(self):
        cases = {'': '', 'card/pic.dc2': 'card/pic.dc2', 'a,b': '"a,b"', ' lead': '" lead"',
                 'a=b+c': 'a=b+c', '=HYPERLINK("x")': '"\'=HYPERLINK(""x"")"', '+1': '"\'+1"',
                 '-1.dc2': '"\'-1.dc2"', '@SUM(A1)': '"\'@SUM(A1)"', '\tx': '"\'\tx"',
                 '\rx': '"\'\rx"', '\nx': '"\nx"'}
        got = self.driver.execute_script(
            'return arguments[0].map((t) => window.cameraRescue.csvField(t))', list(cases))
        self.assertEqual(dict(zip(cases, got)), cases)

    def test_no_request_leaves_the_origin(self):
        urls = requested(self.driver)
        self.assertIn(self.url + '/index.html', urls)
        # chrome:// pages are the browser's own first tab, never the network.
        outside = [u for u in urls if not (u.startswith(self.url + '/') or
                                           u.startswith(('blob:' + self.url + '/', 'data:', 'chrome:')))]
        self.assertEqual(outside, [])
        resources = self.driver.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)')
        self.assertEqual([u for u in resources if not u.startswith(self.url + '/')], [])

    def test_the_page_file_from_disk_gives_the_native_pictures_and_makes_no_request(self):
        # camera-rescue.html opened through file://, with the module it chooses (SIMD in chromium,
        # where the file holds one) and with the plain one (?simd=none); nothing is requested but
        # the file itself and the Blobs and data: addresses it makes.
        has_simd_module = os.path.exists(os.path.join(ARGS.site, 'simd', 'rescue.wasm'))
        address = pathlib.Path(ARGS.page_file).as_uri()
        driver = chromium()
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        for query, simd in (('', has_simd_module), ('?simd=none', False)):
            with self.subTest(query=query):
                run_page(driver, address + query, self.card)
                self.assertIs(driver.execute_script('return window.cameraRescue.simd'), simd)
                self.assert_native_pictures(page_results(driver))
        urls = requested(driver)
        self.assertEqual({u for u in urls if not u.startswith(('blob:null/', 'data:', 'chrome:'))},
                         {address, address + '?simd=none'})
        self.assertEqual(driver.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)'), [])

    def test_the_site_from_disk_says_at_once_to_open_the_page_file(self):
        # Served, the site has no such note; opened from disk (where the browser refuses its
        # modules and workers) it says so before anything is chosen.
        self.assertFalse(self.driver.find_element(By.ID, 'from-disk').is_displayed())
        driver = chromium(log_requests=False)
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        driver.get(pathlib.Path(ARGS.site, 'index.html').as_uri())
        note = driver.find_element(By.ID, 'from-disk')
        self.assertTrue(note.is_displayed())
        self.assertIn("This page can't work opened from a folder on disk", note.text)
        self.assertIn('Open camera-rescue.html instead', note.text)

    def test_camera_jpeg_choice_gives_the_cameras_jpeg(self):
        native_out, _ = native_run(self.work, self.camera_rescue, '--camera-jpeg')
        driver = chromium()
        try:
            run_page(driver, self.url + '/index.html', self.card, camera_jpeg=True)
            results = {r['path']: r for r in page_results(driver)}
        finally:
            driver.quit()
            shutil.rmtree(driver.profile, ignore_errors=True)
        result = results['card/dc120_jpeg.kdc']
        self.assertEqual(result['name'], 'card/dc120_jpeg.jpg')
        with open(os.path.join(native_out, 'card', 'dc120_jpeg.jpg'), 'rb') as f:
            self.assertEqual(base64.b64decode(result['bytes']), f.read())

    def test_jpeg_choice_gives_camera_rescues_jpeg_pictures(self):
        # Chosen in the settings: the pictures as JPEG, named .jpg in the results, the ZIP and the
        # report, each the bytes of the native camera-rescue --format jpeg (the same libjpeg),
        # with the camera data as EXIF, and pixels close to the PNG's. A DC120 and a DC20 file.
        folder = os.path.join(self.work, 'jpeg')
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in ('dc120_plain.kdc', 'pic_full.dc2'):
            shutil.copy(os.path.join(self.card, name), folder)
        native_out = os.path.join(self.work, 'native_jpeg')
        shutil.rmtree(native_out, ignore_errors=True)
        subprocess.run([self.camera_rescue, '--format', 'jpeg', '-q', '--out', native_out, 'jpeg'],
                       cwd=self.work, check=True, stdout=subprocess.DEVNULL)
        driver = chromium(log_requests=False)
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        driver.get(self.url + '/index.html')
        driver.find_element(By.ID, 'settings').click()
        driver.find_element(By.CSS_SELECTOR, 'input[name="format"][value="jpeg"]').click()
        driver.find_element(By.ID, 'pick-folder').send_keys(folder)
        wait_finished(driver)
        results = {r['path']: r for r in page_results(driver)}
        self.assertEqual({path: r['name'] for path, r in results.items()},
                         {'jpeg/dc120_plain.kdc': 'jpeg/dc120_plain.jpg', 'jpeg/pic_full.dc2': 'jpeg/pic_full.jpg'})
        for path, result in results.items():
            with self.subTest(path=path):
                mine = base64.b64decode(result['bytes'])
                with open(os.path.join(native_out, result['name']), 'rb') as f:
                    self.assertEqual(mine, f.read())
                image = Image.open(io.BytesIO(mine))
                self.assertEqual(image.format, 'JPEG')
                png_name = os.path.join(self.native_out, 'card', os.path.basename(result['name'])[:-4] + '.png')
                with Image.open(png_name) as png:
                    want = png.convert('RGB').tobytes()
                got = image.convert('RGB').tobytes()
                self.assertEqual(len(got), len(want))
                # Every 97th byte, for the test's time: the mean difference from the PNG's (about
                # 2.9 of 255 at quality 92 on these noisy scenes, red and blue halved in size).
                mean = sum(abs(a - b) for a, b in zip(got[::97], want[::97])) / len(got[::97])
                self.assertLess(mean, 4)
                if path.endswith('.kdc'):
                    self.assertIn('Kodak', image.getexif().get(0x010F, ''))  # Make
        report = driver.execute_script('return window.cameraRescue.reportCsv(window.cameraRescue.lastResults)')
        self.assertEqual(sorted(row['output'] for row in csv.DictReader(io.StringIO(report))),
                         ['jpeg/dc120_plain.jpg', 'jpeg/pic_full.jpg'])
        data = base64.b64decode(driver.execute_async_script(TO_BASE64 + '''
          const done = arguments[0];
          window.cameraRescue.picturesZip(window.cameraRescue.lastResults).arrayBuffer()
            .then((buffer) => done(toBase64(new Uint8Array(buffer))));'''))
        self.assertEqual(sorted(zipfile.ZipFile(io.BytesIO(data)).namelist()),
                         ['jpeg/dc120_plain.jpg', 'jpeg/pic_full.jpg'])
        # A quality out of range is refused before anything is converted.
        error = driver.execute_async_script('''
          const done = arguments[0];
          window.cameraRescue.convert([], { format: 'jpeg', quality: 101 }).then(() => done(''), (e) => done(e.message));''')
        self.assertEqual(error, "quality: '101' is not a JPEG quality from 1 to 100")

    def test_a_file_longer_than_any_cameras_is_refused_unread(self):
        # A compressed DC120 file of 600 MB (its header and JPEG, then a hole: sparse on disk),
        # which the page used to read whole for the camera's JPEG and then abort on ("Aborted()"):
        # refused by its length before it is read, with native camera-rescue's verdict and reason.
        huge = os.path.join(self.work, 'huge')
        shutil.rmtree(huge, ignore_errors=True)
        os.makedirs(huge)
        shutil.copy(os.path.join(self.card, 'dc120_jpeg.kdc'), os.path.join(huge, 'huge.kdc'))
        os.truncate(os.path.join(huge, 'huge.kdc'), 600_000_000)
        native = subprocess.run([self.camera_rescue, '--dry-run', '-q', '--report', '-', 'huge'],
                                cwd=self.work, capture_output=True, text=True, check=False)
        [row] = list(csv.DictReader(io.StringIO(native.stdout)))
        want = ('DC120 compressed', 'failed', '600000000 bytes, longer than any compressed DC120 file')
        self.assertEqual((row['kind'], row['result'], row['reason']), want)
        driver = chromium()
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        for camera_jpeg in (True, False):
            with self.subTest(camera_jpeg=camera_jpeg):
                run_page(driver, self.url + '/index.html', huge, camera_jpeg=camera_jpeg)
                [result] = driver.execute_script(
                    'return window.cameraRescue.lastResults.map((r) => [r.kind, r.status, r.reason])')
                self.assertEqual(tuple(result), want)

    def test_a_module_out_of_memory_says_so(self):
        # The module's memory taken up to what the browser gives it, then a conversion: its
        # allocation fails and the module aborts ("Aborted()"), which a worker tells in plain words.
        # In a document of the site without the page's Content-Security-Policy, which lets only a
        # worker make the module's glue functions.
        driver = chromium(log_requests=False)
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        driver.get(self.url + '/failures.js')
        answer = driver.execute_async_script('''
          const done = arguments[0];
          (async () => {
            const { failureReason } = await import('./failures.js');
            const { default: create } = await import('./rescue.js');
            const module = await create();
            const rescue = new module.Rescue();
            for (let size = 256 << 20; size >= 16; size >>= 1) while (module._malloc(size) !== 0);
            try {
              rescue.convert('pic.dc2', new Uint8Array(124928), '', false, false, 0);
              return ['converted', ''];
            } catch (error) {
              return [String(error.message), failureReason(error, 'conversion failed')];
            }
          })().then(done, (error) => done(['threw', String(error)]));''')
        self.assertTrue(answer[0].startswith('Aborted('), answer)
        self.assertEqual(answer[1], 'out of memory (the browser would give the page no more)')

    def test_stop_stops_a_run(self):
        # Two workers and 400 files: the run lasts seconds on any machine, while Stop comes a
        # quarter of a second after the first picture (when the progress bar first moves).
        many = os.path.join(self.work, 'many')
        shutil.rmtree(many, ignore_errors=True)
        subprocess.run([os.path.join(ARGS.native, 'tools', 'make_samples'), many, '--count', '400'],
                       check=True, stdout=subprocess.DEVNULL)
        driver = chromium(cpus=2)
        self.addCleanup(shutil.rmtree, driver.profile, True)
        self.addCleanup(driver.quit)
        driver.get(self.url + '/index.html')
        self.assertEqual(driver.execute_script('return navigator.hardwareConcurrency'),
                         min(2, len(os.sched_getaffinity(0))))
        driver.find_element(By.ID, 'pick-folder').send_keys(many)
        end = time.time() + 60
        while driver.execute_script('return document.getElementById("progress").value') < 1:
            self.assertLess(time.time(), end)
            time.sleep(0.01)
        driver.find_element(By.ID, 'stop').click()
        wait_finished(driver)
        statuses = driver.execute_script('return window.cameraRescue.lastResults.map((r) => r.status)')
        self.assertEqual(len(statuses), len(os.listdir(many)))
        self.assertGreater(statuses.count('stopped'), 0)
        self.assertGreater(statuses.count('converted'), 0)
        self.assertTrue(driver.find_element(By.ID, 'status').text.startswith('Stopped'))

    def test_controls_are_labelled_and_the_page_fits_360_px(self):
        unlabelled = self.driver.execute_script('''
          return [...document.querySelectorAll('input, button, progress, select, textarea')]
            .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
                           && !e.textContent.trim()).map((e) => e.outerHTML);''')
        self.assertEqual(unlabelled, [])
        driver = chromium(360, 800)
        try:
            driver.get(self.url + '/index.html')
            driver.find_element(By.ID, 'settings').click()
            width = driver.execute_script('return document.documentElement.scrollWidth')
            inner = driver.execute_script('return window.innerWidth')
            self.assertLessEqual(width, inner)
        finally:
            driver.quit()
            shutil.rmtree(driver.profile, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--page-file', required=True)
    parser.add_argument('--native', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--screenshot')
    ARGS, rest = parser.parse_known_args()
    ARGS.site, ARGS.page_file, ARGS.native, ARGS.work = map(os.path.abspath, (ARGS.site, ARGS.page_file, ARGS.native, ARGS.work))
    if ARGS.screenshot:
        ARGS.screenshot = os.path.abspath(ARGS.screenshot)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
