// The web module in Node against the native command-line host: the same
// bytes from encode and to-mid, the same facts from info and decode, and the
// same refusals of damaged streams, on every file of the openmsx corpus.
//
// WQMD_WEB_DIR: the web build (wqmd.mjs); WQMD_NATIVE: the native wqmd.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

const webDir = process.env.WQMD_WEB_DIR;
const native = process.env.WQMD_NATIVE;
const corpusDir = '/usr/share/games/openttd/baseset/openmsx';

const {createWqmd, WqmdError, messageBytes} = await import(pathToFileURL(join(webDir, 'wqmd.mjs')).href);
const wqmd = await createWqmd();
const work = mkdtempSync(join(tmpdir(), 'wqmd-web-'));
after(() => rmSync(work, {recursive: true, force: true}));

const corpus = readdirSync(corpusDir).filter((name) => name.endsWith('.mid')).sort();

// The module's info fields by the names `wqmd info --json` gives them.
const kInfoNames = {
  durationMs: 'duration_ms', bytes: 'bytes', version: 'version', compressed: 'compressed', music: 'music',
  records: 'records',
};

function run(...args) {
  return execFileSync(native, args, {encoding: 'buffer', stdio: ['ignore', 'pipe', 'pipe']});
}

// The status name the native host ends its message with, or null when it
// succeeded.
function nativeRefusal(...args) {
  const result = spawnSync(native, args, {encoding: 'utf8'});
  if (result.status === 0) return null;
  const match = /\(((?:WQMD|WQLOSSLESS)_[A-Z_]+)\)\s*$/.exec(result.stderr);
  assert.ok(match, `no status in: ${result.stderr}`);
  return match[1];
}

function moduleRefusal(fn) {
  try {
    fn();
  } catch (error) {
    assert.ok(error instanceof WqmdError, String(error));
    assert.equal(error.statusName, wqmd.statusName(error.status));
    return error.statusName;
  }
  return null;
}

// The ways of encoding: the module's options and the native host's arguments.
const kEncodings = [
  {tag: '', options: {}, args: []},
  {tag: '.plain', options: {plain: true}, args: ['--plain']},
  {tag: '.zstd', options: {codec: 'zstd'}, args: ['--codec', 'zstd']},
];

function nativeKru(name, encoding) {
  const out = join(work, `${name}${encoding.tag}.kru`);
  run('encode', join(corpusDir, name), '-o', out, ...encoding.args);
  return out;
}

describe('the module agrees with the native host on the corpus', () => {
  test('the corpus is there', () => assert.ok(corpus.length > 0, `no .mid files in ${corpusDir}`));

  for (const name of corpus) {
    test(name, () => {
      const mid = readFileSync(join(corpusDir, name));
      for (const encoding of kEncodings) {
        const kruPath = nativeKru(name, encoding);
        const kru = readFileSync(kruPath);
        assert.deepEqual(wqmd.encode(mid, encoding.options), new Uint8Array(kru), `encode ${encoding.args.join(' ')}`);

        const midPath = join(work, `${name}${encoding.tag}.back.mid`);
        run('to-mid', kruPath, '-o', midPath);
        assert.deepEqual(wqmd.toMid(kru), new Uint8Array(readFileSync(midPath)), 'to-mid');

        const facts = JSON.parse(run('info', kruPath, '--json').toString());
        const info = wqmd.info(kru);
        assert.deepEqual(Object.keys(info).sort(), Object.keys(kInfoNames).sort());
        for (const [name, nativeName] of Object.entries(kInfoNames)) {
          assert.deepEqual(info[name], facts[nativeName], `info ${name}`);
        }
      }
    });
  }

  test('decode lists the events as decode --json does', () => {
    for (const name of corpus.slice(0, 3)) {
      const kruPath = nativeKru(name, kEncodings[0]);
      const events = JSON.parse(run('decode', kruPath, '--json').toString());
      assert.ok(events.length > 0);
      assert.deepEqual(wqmd.decode(readFileSync(kruPath)), events, name);
    }
  });
});

describe('damaged and foreign streams', () => {
  let kru;
  before(() => { kru = readFileSync(nativeKru(corpus[0], kEncodings[0])); });

  // Each case writes a file and asks both sides: the module refuses with
  // the status the host names, or takes what the host takes.
  const cases = [
    ['cut short inside its last record', (bytes) => bytes.subarray(0, bytes.length - 3)],
    ['a Standard MIDI File', () => readFileSync(join(corpusDir, corpus[0]))],
    ['an unsupported version', (bytes) => Uint8Array.from(bytes, (b, i) => (i === 2 ? 9 : b))],
    ['a music record with its events overwritten', (bytes) => Uint8Array.from(bytes, (b, i) => (i >= 40 && i < 80 ? 0xFF : b))],
    ['nothing but a header', (bytes) => bytes.subarray(0, 8)],
  ];
  for (const [what, damage] of cases) {
    test(what, () => {
      const bytes = damage(new Uint8Array(kru));
      const path = join(work, 'damaged.kru');
      writeFileSync(path, bytes);
      const commands = [
        ['info', (b) => wqmd.info(b), ['info', path, '--json']],
        ['to-mid', (b) => wqmd.toMid(b), ['to-mid', path, '-o', join(work, 'damaged.mid')]],
        ['decode', (b) => wqmd.decode(b), ['decode', path, '--json']],
      ];
      for (const [command, call, args] of commands) {
        const expected = nativeRefusal(...args);
        assert.equal(moduleRefusal(() => call(bytes)), expected, `${command} of ${what}`);
      }
    });
  }
});

test('a damaged stream is refused where the damage is, and salvaged on request as to-mid --salvage', () => {
  // One music record: a timebase and tempo, a note-on, then an event of 11
  // message bytes, which no message holds, and the end of music.
  const payload = [0x06, 0x01, 0x02, 0x60, 0x00, 0x03, 0x78, 0x00, 0x04, 0x02, 0x00, 0x90, 0x3C, 0x64,
    0x0C, 0x02, 0x80, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00, 0x03];
  const bytes = Uint8Array.from([0x57, 0x51, 3, 0, 0, 0, 0, 0, payload.length + 1, 0, 0x3E, ...payload, 0xCB]);
  const path = join(work, 'bad-event.kru');
  writeFileSync(path, bytes);
  const out = join(work, 'bad-event.mid');
  assert.equal(nativeRefusal('to-mid', path, '-o', out), 'WQMD_ERR_CORRUPT');
  assert.throws(() => wqmd.toMid(bytes), (error) => error instanceof WqmdError &&
      error.statusName === 'WQMD_ERR_CORRUPT' && error.damageOffset === 8 && /damaged at byte 8/.test(error.message));
  run('to-mid', path, '--salvage', '-o', out);
  const heard = [];
  assert.deepEqual(wqmd.toMid(bytes, {salvage: true, onDamage: (damage) => heard.push(damage.offset)}),
      new Uint8Array(readFileSync(out)));
  assert.deepEqual(heard, [8]);
});

describe('the player', () => {
  const stream = () => readFileSync(nativeKru(corpus[1], kEncodings[0]));

  test('stores a stream handed in piece by piece as it arrives', () => {
    const kru = stream();
    const player = wqmd.createPlayer({pump: 'manual'});
    let stored = 0;
    for (let at = 0; at < kru.length; at += 97) {
      player.input(kru.subarray(at, at + 97));
      const report = player.report();
      assert.ok(report.storedMs >= stored, 'the stored time never shrinks');
      stored = report.storedMs;
    }
    player.setEndOfData();
    assert.equal(player.cutShortBytes, 0);
    const report = player.report();
    assert.equal(report.storedMs, wqmd.info(kru).durationMs);
    assert.equal(report.state, 'idle');
    player.close();
  });

  test('keeps the bytes of an incomplete last record out of the play', () => {
    const kru = stream();
    const player = wqmd.createPlayer({pump: 'manual'});
    player.input(kru.subarray(0, kru.length - 5));
    player.setEndOfData();
    assert.ok(player.cutShortBytes > 0);
    player.close();
  });

  test('refuses what is not a Kru stream before it stores anything', () => {
    const player = wqmd.createPlayer({pump: 'manual'});
    const refusal = moduleRefusal(() => player.input(readFileSync(join(corpusDir, corpus[0]))));
    assert.equal(refusal, 'WQMD_ERR_BAD_PARAM');
    player.close();
  });

  test('plays, and a stop ends every sounding note', async () => {
    const kru = stream();
    const messages = [];
    const ported = [];
    const player = wqmd.createPlayer({onMessage: (m) => messages.push(m),
                                      output: {send: (bytes) => ported.push(bytes)}});
    player.input(kru);
    player.setEndOfData();
    const middle = Math.floor(wqmd.info(kru).durationMs / 2);
    player.play({fromMs: middle});
    const notesOn = () => messages.filter((m) => (m & 0xF0) === 0x90 && (m >>> 16) !== 0).length;
    for (let waited = 0; notesOn() < 8 && waited < 20000; waited += 20) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(notesOn() >= 8, 'notes reach the output');
    assert.equal(player.report().state, 'playing');
    assert.ok(player.report().position >= middle);

    const sent = messages.length;
    player.stop();
    // What sounded when the play stopped, from what was sent before.
    const sounding = new Set();
    for (const m of messages.slice(0, sent)) {
      const key = `${m & 0x0F}:${(m >>> 8) & 0x7F}`;
      if ((m & 0xF0) === 0x90 && (m >>> 16) !== 0) sounding.add(key);
      else if ((m & 0xF0) === 0x80 || (m & 0xF0) === 0x90) sounding.delete(key);
    }
    const offs = new Set(messages.slice(sent).filter((m) => (m & 0xF0) === 0x80).map((m) => `${m & 0x0F}:${(m >>> 8) & 0x7F}`));
    for (const key of sounding) assert.ok(offs.has(key), `note ${key} gets its note-off`);
    assert.ok(messages.every((m) => (m & 0xFF) !== 0xF0), 'no system-exclusive start goes out');
    // A port gets each message's bytes as the library counts them.
    assert.deepEqual(ported, messages.map((m) => messageBytes(m)).filter((bytes) => bytes !== null));
    const lengths = [[0x643C90, [0x90, 0x3C, 0x64]], [0x05C1, [0xC1, 5]], [0x01F3, [0xF3, 1]], [0xF8, [0xF8]],
                     [0xF5, null], [0x40, null]];
    for (const [message, bytes] of lengths) assert.deepEqual(messageBytes(message), bytes);
    assert.equal(player.report().state, 'stopped');
    player.close();
  });
});
