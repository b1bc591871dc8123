// The web console in a real browser (Debian's Chromium driven by playwright-core) against the
// service binary and a real PostGIS: uploads with progress, the layer list, the map drawn from
// vector tiles, errors, a file of several layers, deletion and bearer tokens. Every request must go
// to the service itself and the page must log no error. Needs GEODOCK_BINARY (set by CTest) and
// DATABASE_URL.
//
// GEODOCK_CONSOLE_SCREENSHOT=path saves a picture of the console with a layer on the map.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdtemp, readFile, rm, stat, writeFile} from 'node:fs/promises';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {startService, stopService} from './service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../../console/package.json'));
const BERLIN = path.join(here, '../../support/berlin.geojson');
const {chromium} = require('playwright-core');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
];
const LAYERS = ['console generated ü', 'berlin', 'two layers'];

// A console page of its own (so an empty sessionStorage) that records page errors, console
// errors and every request to another origin (aborted). `expectedFailures` lists the statuses
// the page is meant to meet (e.g. 401): the browser logs those as errors too.
async function openConsole(base, {expectedFailures = []} = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const status = /status of (\d+)/.exec(message.text())?.[1];
    if (!expectedFailures.includes(Number(status))) problems.push(`console: ${message.text()}`);
  });
  await page.route('**/*', (route) => {
    if (new URL(route.request().url()).origin === base) return route.continue();
    problems.push(`request to another host: ${route.request().url()}`);
    return route.abort();
  });
  await page.goto(`${base}/console`);
  await page.locator('#map.leaflet-container').waitFor();
  return {page, problems};
}

const item = (page, layer) => page.locator(`[data-testid=layer-item][data-layer="${layer}"]`);
const drawn = (page) => page.locator('[data-testid=map] path.leaflet-interactive');
// Waits until the map's notice counts `count` features drawn.
const drawnNotice = (page, count) =>
    page.locator('#map-notice', {hasText: `: ${count} features drawn.`}).waitFor();

// Records the vector tiles `page` asks for, as [status, url] once each answers.
function tileRequests(page) {
  const tiles = [];
  page.on('response', (response) => {
    if (response.url().includes('/tiles/WebMercatorQuad/'))
      tiles.push([response.status(), response.url()]);
  });
  return tiles;
}

// The columns a layer's entry lists, as {name: type}.
async function columnsOf(entry) {
  const rows = await entry.locator('tr').evaluateAll(
      (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
  return Object.fromEntries(rows);
}

// Uploads `file` into `layer` through the form and returns the result text once it is final.
async function upload(page, {layer, file, idField = '', srid = ''}) {
  await page.getByTestId('layer-name').fill(layer);
  await page.getByTestId('file').setInputFiles(file);
  await page.getByTestId('id-field').fill(idField);
  await page.getByTestId('srid').fill(srid);
  await page.getByTestId('upload').click();
  await page.locator('[data-testid=result].ok, [data-testid=result].error').waitFor();
  return page.getByTestId('result').textContent();
}

async function progressOf(page) {
  return page.getByTestId('progress').evaluate((bar) => ({value: bar.value, max: bar.max}));
}

// What the service answers for a multipart upload of `file`, sent directly.
async function directUpload(base, layer, file, headers = {}) {
  const form = new FormData();
  form.append('file', new Blob([await readFile(file)]), path.basename(file));
  const response = await fetch(
      `${base}/layers/${encodeURIComponent(layer)}/features`,
      {method: 'POST', body: form, headers});
  return {status: response.status, body: await response.json()};
}

async function itemIds(base, layer, headers = {}) {
  const url = `${base}/ogc/collections/${encodeURIComponent(layer)}/items?limit=10000`;
  const reply = await (await fetch(url, {headers})).json();
  return reply.features.map((feature) => String(feature.id)).sort();
}

// [minx, miny, maxx, maxy] of the coordinates of `features`.
function extentOf(features) {
  const points =
      features.flatMap((f) => [f.geometry.coordinates].flat(3))
          .reduce((pairs, value, i, all) => (i % 2 ? pairs : [...pairs, [value, all[i + 1]]]), []);
  const xs = points.map(([x]) => x);
  const ys = points.map(([, y]) => y);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

// `count` points on a grid around (10, 50), with a property of each basic type.
function generatedCollection(count) {
  const features = [];
  for (let i = 0; i < count; ++i) {
    features.push({
      type: 'Feature',
      geometry:
          {type: 'Point', coordinates: [10 + (i % 50) * 0.01, 50 + Math.floor(i / 50) * 0.01]},
      properties: {n: i, label: `point ${i}`, weight: i / 4, even: i % 2 === 0},
    });
  }
  return {type: 'FeatureCollection', features};
}

async function dropLayers() {
  for (const layer of LAYERS) {
    await fetch(`${service.base}/layers/${encodeURIComponent(layer)}`, {method: 'DELETE'});
  }
}

let service;
let context;
let workDir;
let readInterface = false;  // whether the service answers /ogc, which the list and the map read

before(async () => {
  workDir = await mkdtemp(path.join(os.tmpdir(), 'geodock-console-'));
  service = await startService();
  await dropLayers();  // what a stopped run may have left behind
  readInterface = (await fetch(`${service.base}/ogc/collections`)).status !== 404;
  context = await chromium.launchPersistentContext(path.join(workDir, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: {width: 1100, height: 680},
  });
});

after(async () => {
  await context?.close();
  if (service) await dropLayers();
  await stopService(service);
  if (workDir) await rm(workDir, {recursive: true, force: true});
});

// Without the read interface the page still loads, but its requests to /ogc fail with 404.
const readFailures = () => (readInterface ? [] : [404]);
const skipWithoutReads = () => readInterface ?
    false :
    'the service has no /ogc read interface: the layer list and the map cannot load';

test('the console loads from the service alone', async () => {
  const {page, problems} = await openConsole(service.base, {expectedFailures: readFailures()});
  assert.equal(page.url(), `${service.base}/console/`);
  for (const id
           of ['layer-name', 'file', 'id-field', 'upload', 'progress', 'result', 'layers', 'map',
               'token']) {
    assert.equal(await page.getByTestId(id).count(), 1, `one element with data-testid=${id}`);
  }
  const css = await page.locator('.leaflet-control-zoom')
                  .evaluate((node) => getComputedStyle(node).position);
  assert.equal(css, 'relative', 'the map library\'s styles are applied');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a file dropped on the form is the one to upload', async () => {
  const {page, problems} = await openConsole(service.base, {expectedFailures: readFailures()});
  await page.getByTestId('layer-name').fill('');
  await page.locator('#drop-zone').evaluate((zone) => {
    const files = new DataTransfer();
    files.items.add(new File(['{"type":"FeatureCollection","features":[]}'], 'parks.geojson'));
    zone.dispatchEvent(
        new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));
  });
  assert.equal(
      await page.getByTestId('file').evaluate((input) => input.files[0]?.name), 'parks.geojson');
  assert.equal(
      await page.getByTestId('layer-name').inputValue(), 'parks',
      'the layer is named after the file');
  assert.deepEqual(problems, []);
  await page.close();
});

test(
    'a generated file: full progress, the count, the list, every feature drawn from tiles, an upload redrawn without reload',
    async (t) => {
      const count = 2500;
      const file = path.join(workDir, 'generated.geojson');
      await writeFile(file, JSON.stringify(generatedCollection(count)));
      const layer = LAYERS[0];
      const {page, problems} = await openConsole(service.base, {expectedFailures: readFailures()});

      assert.equal(await upload(page, {layer, file}), `${count} features upserted into ${layer}.`);
      const progress = await progressOf(page);
      assert.equal(progress.value, progress.max, 'the progress bar is full');
      const {size} = await stat(file);
      assert.ok(
          progress.max > size,
          `the bar counted the bytes of the whole body (${progress.max} > ${size})`);

      if (skipWithoutReads()) {
        assert.deepEqual(problems, []);
        return t.skip(skipWithoutReads());
      }
      const entry = item(page, layer);
      await entry.waitFor();
      const {n, label, weight, even} = await columnsOf(entry);
      const types = {n: 'integer', label: 'string', weight: 'number', even: 'boolean'};
      assert.deepEqual({n, label, weight, even}, types, 'each column with its type');

      const map = page.getByTestId('map');
      const before = await map.screenshot();
      const tiles = tileRequests(page);
      await entry.locator('.layer-name').click();
      await drawnNotice(page, count);
      assert.ok(tiles.length > 0, 'the map asked for tiles');
      assert.ok(tiles.every(([status]) => status === 200 || status === 204), `${tiles}`);
      assert.ok(await drawn(page).count() >= count, 'every feature is drawn, with no cap');
      assert.notDeepEqual(await map.screenshot(), before, 'the map changed');

      // One more feature into the layer on the map: its tiles come again, in the same page.
      await page.evaluate(() => {
        window.unreloaded = true;
      });
      const added = path.join(workDir, 'added.geojson');
      const feature = {
        type: 'Feature',
        geometry: {type: 'Point', coordinates: [10.255, 50.255]},
        properties: {n: count, label: 'added', weight: 0, even: true},
      };
      await writeFile(added, JSON.stringify({type: 'FeatureCollection', features: [feature]}));
      const tilesBefore = tiles.length;
      const pathsBefore = await drawn(page).count();
      assert.equal(await upload(page, {layer, file: added}), `1 feature upserted into ${layer}.`);
      await drawnNotice(page, count + 1);
      assert.ok(tiles.length > tilesBefore, 'the tiles were asked for again');
      const addedPaths = (await drawn(page).count()) - pathsBefore;
      assert.ok(
          addedPaths >= 1 && addedPaths <= 4,
          `the new point joins the drawing, which the old one no longer doubles: +${addedPaths}`);
      assert.ok(await page.evaluate(() => window.unreloaded), 'the page was not reloaded');
      assert.deepEqual(problems, []);
      await page.close();
    });

test('a real-data file: features drawn in their places, properties on click', async (t) => {
  if (skipWithoutReads()) return t.skip(skipWithoutReads());
  const file = BERLIN;
  const features = JSON.parse(await readFile(file, 'utf8')).features;
  const layer = LAYERS[1];
  const {page, problems} = await openConsole(service.base);

  const result = await upload(page, {layer, file, idField: 'code', srid: '4326'});
  assert.equal(result, `${features.length} features upserted into ${layer}.`);
  const entry = item(page, layer);
  await entry.waitFor();
  const extent = entry.locator('.extent', {hasText: /…/});
  await extent.waitFor();
  const shownExtent = (await extent.textContent()).split(/, | … /).map(Number);
  const expectedExtent = extentOf(features);
  shownExtent.forEach(
      (value, i) => assert.ok(
          Math.abs(value - expectedExtent[i]) < 1e-4,
          `the extent ${shownExtent} is the file's ${expectedExtent}`));
  assert.match((await columnsOf(entry)).tags, /^json/);

  const map = page.getByTestId('map');
  const before = await map.screenshot();
  await entry.locator('.layer-name').click();
  await drawnNotice(page, features.length);
  assert.ok(await drawn(page).count() >= features.length, 'each feature drawn at least once');
  assert.notDeepEqual(await map.screenshot(), before, 'the map changed');

  // Zoomed to the layer: its features spread across the map instead of piling up in one spot.
  const lefts =
      await drawn(page).evaluateAll((paths) => paths.map((p) => p.getBoundingClientRect().x));
  assert.ok(
      Math.max(...lefts) - Math.min(...lefts) > 250,
      `the features spread across the map: ${lefts}`);

  // A point (a circle: its path draws arcs) shows its properties when clicked: at once those
  // its tile holds, then all of them. Tiles spread a JSON value into its keys and leave nulls
  // out, so the page reads the feature by id; the clicks go on until a point with JSON shows.
  const popup = page.locator('.leaflet-popup-content');
  const circles = drawn(page).and(page.locator('[d*="a"]'));
  let point = null;
  for (let i = 0; i < await circles.count() && !point?.properties.tags; ++i) {
    if (await popup.count()) await page.locator('.leaflet-popup-close-button').click();
    await circles.nth(i).click({force: true});
    await popup.waitFor();
    const shown = await popup.textContent();
    point = features.find((f) => f.geometry.type === 'Point' && shown.includes(f.properties.name));
    assert.ok(point, `the popup names a place of the file: ${shown}`);
    assert.match(shown, new RegExp(`kind\\s*${point.properties.kind}`));
    // Each column and value of the file, a JSON one by its leaves (the database may reorder it).
    const texts =
        Object.entries(point.properties)
            .filter(([key]) => key !== 'code')
            .flatMap(([key, v]) => [key, ...(typeof v === 'object' ? Object.values(v) : [v])])
            .map(String);
    await page.waitForFunction(
        (texts) => texts.every(
            (text) => document.querySelector('.leaflet-popup-content').textContent.includes(text)),
        texts);
  }
  assert.ok(point?.properties.tags, 'a point with a JSON column was clicked');

  if (process.env.GEODOCK_CONSOLE_SCREENSHOT) {
    await page.waitForFunction(
        () => getComputedStyle(document.querySelector('.leaflet-popup')).opacity === '1');
    await page.screenshot({path: process.env.GEODOCK_CONSOLE_SCREENSHOT});
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('an invalid file shows the service error and writes nothing', async (t) => {
  const layer = LAYERS[1];
  const file = path.join(workDir, 'broken.geojson');
  const point = (id, coordinates) =>
      ({type: 'Feature', id, geometry: {type: 'Point', coordinates}, properties: {}});
  const features =
      [point('X-1', [13.4, 52.5]), point('X-2', [13.5, 52.5]), point('X-3', 'nowhere')];
  await writeFile(file, JSON.stringify({type: 'FeatureCollection', features}));
  const idsBefore = readInterface ? await itemIds(service.base, layer) : [];
  const direct = await directUpload(service.base, layer, file);
  assert.equal(direct.status, 400);
  assert.equal(typeof direct.body.error, 'string');

  const {page, problems} =
      await openConsole(service.base, {expectedFailures: [400, ...readFailures()]});
  assert.equal(
      await upload(page, {layer, file}), direct.body.error,
      'the error text as the service wrote it');
  assert.deepEqual(problems, []);
  await page.close();

  if (!readInterface) return t.skip(skipWithoutReads());
  assert.deepEqual(
      await itemIds(service.base, layer), idsBefore, 'no feature of the file was written');
});

test('a file of several layers: the console asks which one, then uploads it', async () => {
  const file = path.join(workDir, 'two.gpkg');
  const ogr2ogr = (...args) => execFileSync('ogr2ogr', args, {stdio: 'ignore'});
  ogr2ogr('-f', 'GPKG', file, BERLIN, '-nln', 'first');
  ogr2ogr('-update', file, BERLIN, '-nln', 'second', '-where', "code LIKE 'P-%'");
  const {page, problems} = await openConsole(service.base, {expectedFailures: [400]});
  assert.ok(await page.getByTestId('source-layer').isHidden(), 'no choice before it is needed');
  assert.match(await upload(page, {layer: LAYERS[2], file}), /holds several layers/);
  const select = page.getByTestId('source-layer');
  assert.ok(await select.isVisible());
  assert.deepEqual(
      await select.locator('option').evaluateAll((options) => options.map((o) => o.value)),
      ['first', 'second']);
  await select.selectOption('second');
  await page.getByTestId('upload').click();
  await page.locator('[data-testid=result].ok').waitFor();
  assert.equal(await page.getByTestId('result').textContent(),
               '4 features upserted into two layers.');
  assert.deepEqual(problems, []);
  await page.close();
});

test('deleting a layer asks first', async (t) => {
  if (skipWithoutReads()) return t.skip(skipWithoutReads());
  const layer = LAYERS[1];
  const {page, problems} = await openConsole(service.base);
  const entry = item(page, layer);
  await entry.locator('.layer-name').click();
  await page.locator('#map-notice', {hasText: 'features drawn'}).waitFor();

  page.once('dialog', (dialog) => dialog.dismiss());
  await entry.getByRole('button', {name: 'Delete'}).click();
  assert.equal(await entry.count(), 1, 'a dismissed confirmation keeps the layer');
  assert.ok((await itemIds(service.base, layer)).length > 0);

  page.once('dialog', (dialog) => dialog.accept());
  await entry.getByRole('button', {name: 'Delete'}).click();
  await entry.waitFor({state: 'detached'});
  assert.equal(await drawn(page).count(), 0, 'the deleted layer leaves the map');
  const listed = (await (await fetch(`${service.base}/ogc/collections`)).json()).collections;
  assert.ok(!listed.some((c) => c.id === layer), 'the service no longer lists it');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a token-protected service: refused without the token, accepted with it', async (t) => {
  const secret = 'console-test-secret';
  const guarded = await startService({READ_TOKEN: secret, WRITE_TOKEN: secret});
  try {
    const probe = await fetch(`${guarded.base}/layers/probe/features`, {method: 'POST', body: ''});
    if (probe.status !== 401) {
      return t.skip(
          'the service does not know READ_TOKEN/WRITE_TOKEN yet (an upload without a token was not refused)');
    }
    const file = BERLIN;
    const refusal = await directUpload(guarded.base, 'guarded', file);
    assert.equal(refusal.status, 401);

    const {page, problems} =
        await openConsole(guarded.base, {expectedFailures: [401, ...readFailures()]});
    await page.locator('#layers-status.error').waitFor();
    assert.equal(await upload(page, {layer: 'guarded', file, idField: 'code'}), refusal.body.error);

    const headers = [];
    page.on('request', (request) => {
      if (!request.url().includes('/console/'))
        headers.push([request.url(), request.headers().authorization]);
    });
    await page.getByTestId('token').fill(secret);
    await page.getByTestId('token').press('Enter');
    assert.equal(
        await upload(page, {layer: 'guarded', file, idField: 'code'}),
        '9 features upserted into guarded.');
    if (readInterface)
      await item(page, 'guarded').waitFor();
    else
      await page.locator('#layers-status.error').waitFor();
    assert.ok(headers.length >= 2, 'the upload and the list were requested');
    for (const [url, authorization] of headers)
      assert.equal(authorization, `Bearer ${secret}`, url);

    await page.reload();
    assert.equal(
        await page.getByTestId('token').inputValue(), secret, 'the token stays for the session');
    if (readInterface) await item(page, 'guarded').waitFor();
    assert.deepEqual(problems, []);
    await page.close();

    const auth = {Authorization: `Bearer ${secret}`};
    assert.equal(
        (await fetch(`${guarded.base}/layers/guarded`, {method: 'DELETE', headers: auth})).status,
        200);
  } finally {
    await stopService(guarded);
  }
});
