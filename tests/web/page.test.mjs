// The page in Debian's chromium, driven by playwright-core: a corpus tune
// opened through the file input plays on the embedded synthesizer, a stop
// ends every note, the saved .mid is the native conversion, and a stream
// served slowly plays with buffering first and a break where it stalls.
//
// WQMD_WEB_DIR: the web build; WQMD_SOURCE_DIR: the source tree; WQMD_NATIVE:
// the native wqmd; WQMD_CHROMIUM: the browser; WQMD_NODE_MODULES: the npm
// packages; WQMD_SCREENSHOT (if set): where the page's picture goes.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

const webDir = process.env.WQMD_WEB_DIR;
const native = process.env.WQMD_NATIVE;
const requireFromPackages = createRequire(join(process.env.WQMD_NODE_MODULES, 'noop.js'));
const {chromium} = requireFromPackages('playwright-core');
const {startServer} = await import(pathToFileURL(join(process.env.WQMD_SOURCE_DIR, 'web', 'serve.mjs')).href);
const {createWqmd} = await import(pathToFileURL(join(webDir, 'wqmd.mjs')).href);

const corpusDir = '/usr/share/games/openttd/baseset/openmsx';
const tune = 'relax_song.mid';  // a note sounds all the time after its first second
const kSlowRate = 4000;           // bytes a second
const kStoredBeforeStall = 8000;  // music stored when the slow stream pauses
const kStallMs = 10000;           // the pause: longer than the play takes to catch up

const work = mkdtempSync(join(tmpdir(), 'wqmd-page-'));
const kruPath = join(work, tune.replace('.mid', '.kru'));
execFileSync(native, ['encode', join(corpusDir, tune), '-o', kruPath], {stdio: 'ignore'});
const kru = readFileSync(kruPath);
const midPath = join(work, 'native.mid');
execFileSync(native, ['to-mid', kruPath, '-o', midPath], {stdio: 'ignore'});

// A format 0 file of dense music, division 480 at 120 bpm: a note on and the
// previous one's note off every two ticks (2 ms), keys and velocities from
// a fixed pseudo-random sequence.  Its music records hold under two seconds
// each, so that a slow link stores it bit by bit.
function denseMidi(seconds) {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 16;
  const track = [];
  let previous = null;
  for (let i = 0; i < seconds * 480; ++i) {
    const channel = next() % 9;
    const key = 36 + (next() % 48);
    track.push(2, 0x90 | channel, key, 40 + (next() % 80));
    if (previous) track.push(0, 0x80 | previous[0], previous[1], 0);
    previous = [channel, key];
  }
  track.push(0, 0xFF, 0x2F, 0);
  const n = track.length;
  return Uint8Array.from([
    0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
    0x4D, 0x54, 0x72, 0x6B, n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255, ...track]);
}

// The dense stream, and the bytes after which kStoredBeforeStall ms of it
// are stored.
async function slowStream() {
  const wqmd = await createWqmd();
  const stream = wqmd.encode(denseMidi(30));
  const player = wqmd.createPlayer({pump: 'manual'});
  let at = 0;
  while (at < stream.length && player.report().storedMs < kStoredBeforeStall) {
    player.input(stream.subarray(at, at + 64));
    at += 64;
  }
  player.close();
  return {stream, stallAt: at};
}

// Serves the stream at kSlowRate, pausing kStallMs after stallAt bytes.
function slowRoute({stream, stallAt}) {
  const kru = stream;
  return (request, response) => {
    response.writeHead(200, {'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store'});
    let at = 0;
    const piece = kSlowRate / 20;
    const next = () => {
      if (response.destroyed) return;
      if (at >= kru.length) {
        response.end();
        return;
      }
      const end = Math.min(kru.length, at + piece, at < stallAt ? stallAt : kru.length);
      response.write(kru.subarray(at, end));
      const stall = at < stallAt && end >= stallAt;
      at = end;
      setTimeout(next, stall ? kStallMs : 50);
    };
    next();
  };
}

let server;
let base;
let browser;
let page;
before(async () => {
  ({server, url: base} = await startServer({root: webDir, routes: {'/slow.kru': slowRoute(await slowStream())}}));
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: process.env.WQMD_CHROMIUM,
    headless: true,
    // A container's small /dev/shm would crash the renderer; the sandbox
    // cannot start as root.
    args: ['--autoplay-policy=no-user-gesture-required', '--disable-dev-shm-usage', ...(asRoot ? ['--no-sandbox'] : [])],
  });
  page = await browser.newPage({acceptDownloads: true, viewport: {width: 900, height: 900}});
  page.on('pageerror', (error) => console.error('page error:', error));
  page.on('response', (response) => {
    if (response.status() >= 400) console.error('page asked for', response.url(), response.status());
  });
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') console.error('page:', message.text());
  });
  await page.goto(base);
  await page.waitForSelector('body[data-ready="true"]');
});
after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, {recursive: true, force: true});
});

const state = () => page.textContent('#state');

// Polls the page's state every 40 ms until done(states seen) or the time
// is up; answers the states in the order they were first seen.
async function watchStates(done, limitMs) {
  const seen = [];
  for (let waited = 0; waited < limitMs; waited += 40) {
    const now = await state();
    if (seen[seen.length - 1] !== now) seen.push(now);
    if (done(seen)) break;
    await page.waitForTimeout(40);
  }
  return seen;
}

// Whether the states were seen in this order (others between them).
function inOrder(seen, wanted) {
  let at = -1;
  for (const name of wanted) {
    at = seen.indexOf(name, at + 1);
    if (at === -1) return false;
  }
  return true;
}

// The notes that sound after the messages, as "channel:key".
function notesSounding(messages) {
  const sounding = new Set();
  for (const m of messages) {
    const key = `${m & 0x0F}:${(m >>> 8) & 0x7F}`;
    if ((m & 0xF0) === 0x90 && (m >>> 16) !== 0) sounding.add(key);
    else if ((m & 0xF0) === 0x80 || (m & 0xF0) === 0x90) sounding.delete(key);
  }
  return sounding;
}

describe('the page', () => {
  test('plays a corpus tune opened through the file input, and a stop ends every note', async () => {
    await page.setInputFiles('#file', kruPath);
    await page.waitForFunction(() => document.querySelector('#info').textContent.includes('duration'));
    assert.match(await page.textContent('#info'), /music:\s+compressed/);
    await page.click('#show-events');
    await page.waitForFunction(() => / ms {2}\+/.test(document.querySelector('#events').textContent));

    await page.click('#play');
    const seen = await watchStates((s) => s.includes('playing'), 20000);
    assert.ok(inOrder(seen, ['buffering', 'playing']), `states: ${seen}`);

    // Notes reach the output, the position moves and the synthesizer sounds.
    await page.waitForFunction(() => window.wqmdPage.messages.some(({message}) => (message & 0xF0) === 0x90), null,
      {timeout: 10000});
    const firstPosition = await page.evaluate(() => window.wqmdPage.report().position);
    await page.waitForFunction((p) => window.wqmdPage.report().position > p, firstPosition, {timeout: 10000});
    await page.waitForFunction(() => window.wqmdPage.level() > 0.001, null, {timeout: 10000, polling: 50});

    await page.waitForFunction(() => window.wqmdPage.report().position > 1500, null, {timeout: 10000});
    if (process.env.WQMD_SCREENSHOT) await page.screenshot({path: process.env.WQMD_SCREENSHOT});
    await page.click('#stop');
    await page.waitForFunction(() => document.querySelector('#state').textContent === 'stopped');
    const [messages, stopAt] = await page.evaluate(
      () => [window.wqmdPage.messages.map(({message}) => message), window.wqmdPage.stops.at(-1)]);
    // The stop sends a note-off for exactly the notes that sound, then
    // sustain off and all notes off on every channel.
    const sounding = notesSounding(messages.slice(0, stopAt));
    assert.ok(sounding.size > 0, 'notes sounded when the play stopped');
    const offs = messages.slice(stopAt, -32);
    assert.ok(offs.every((m) => (m & 0xF0) === 0x80), 'the stop sends note-offs first');
    assert.deepEqual(new Set(offs.map((m) => `${m & 0x0F}:${(m >>> 8) & 0x7F}`)), sounding);
    assert.deepEqual(messages.slice(-32), Array.from({length: 32}, (_, i) => 0xB0 | (i >> 1) | ((i & 1 ? 123 : 64) << 8)));
    assert.ok(messages.every((m) => (m & 0xFF) !== 0xF0), 'no system-exclusive start goes out');
  });

  test('saves the .mid that the native conversion writes', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-mid')]);
    assert.equal(download.suggestedFilename(), tune);
    const saved = join(work, 'saved.mid');
    await download.saveAs(saved);
    assert.deepEqual(readFileSync(saved), readFileSync(midPath));
  });

  test('saves a .mid it was given as the .kru that the native writer writes, plain or compressed', async () => {
    await page.setInputFiles('#file', join(corpusDir, tune));
    await page.waitForSelector('#save-kru:not([disabled])');
    for (const plain of [false, true]) {
      await page.setChecked('#plain', plain);
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-kru')]);
      assert.equal(download.suggestedFilename(), tune.replace('.mid', '.kru'));
      const saved = join(work, `saved${plain ? '.plain' : ''}.kru`);
      await download.saveAs(saved);
      const expected = join(work, `native${plain ? '.plain' : ''}.kru`);
      execFileSync(native, ['encode', join(corpusDir, tune), '-o', expected, ...(plain ? ['--plain'] : [])],
        {stdio: 'ignore'});
      assert.deepEqual(readFileSync(saved), readFileSync(expected), plain ? 'plain' : 'compressed');
    }
  });

  test('says clearly what a foreign file is', async () => {
    const foreign = join(work, 'notes.txt');
    writeFileSync(foreign, 'these are not notes\n');
    await page.setInputFiles('#file', foreign);
    await page.waitForSelector('#message:not([hidden])');
    assert.match(await page.textContent('#message'), /neither a Kru stream nor a Standard MIDI File/);
    assert.equal(await page.isDisabled('#play'), true);
  });

  test('a slow stream plays with buffering first and a break where it stalls', async () => {
    await page.fill('#url', new URL('slow.kru', base).href);
    await page.click('#open-url');
    await page.waitForSelector('#play:not([disabled])');
    await page.click('#play');
    const seen = await watchStates((s) => s.includes('break'), 30000);
    assert.ok(inOrder(seen, ['buffering', 'playing', 'break']), `states: ${seen}`);
    assert.ok(!seen.includes('stopped'), `states: ${seen}`);
    const report = await page.evaluate(() => window.wqmdPage.report());
    assert.equal(report.endOfData, false, 'the break comes while the stream is still arriving');
    // The break began with a note-off for every note that sounded.
    const messages = await page.evaluate(() => window.wqmdPage.messages.map(({message}) => message));
    assert.deepEqual([...notesSounding(messages)], [], 'nothing sounds in the break');
    await page.click('#stop');
  });
});
