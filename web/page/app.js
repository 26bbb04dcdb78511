// The player page: a Kru stream (or a Standard MIDI File, written to Kru
// first) is handed to the engine piece by piece as it arrives, and played
// while it arrives; the whole-file work runs in a worker.
import {createWqmd} from './wqmd.mjs';
import {Audio, SynthOutput, WebMidiOutput, midiPorts} from './outputs.js';

const $ = (id) => document.getElementById(id);
const kEventsShown = 2000;

const wqmd = await createWqmd();
const audio = new Audio();

// Test and meter hooks: every message sent, where each stop began in that
// list, and the synthesizer's loudness.
const hooks = {
  messages: [],
  stops: [],
  level: () => audio.level(),
  report: () => (current?.player ? current.player.report() : null),
};
window.wqmdPage = hooks;

// ---- Long work in the worker ----------------------------------------------

const worker = new Worker('worker.js', {type: 'module'});
const waiting = new Map();
let nextWork = 1;
worker.onmessage = ({data}) => {
  const work = waiting.get(data.id);
  waiting.delete(data.id);
  if (data.error) work.reject(Object.assign(new Error(data.error.message), data.error));
  else work.resolve(data.result);
};
function work(op, bytes, options) {
  return new Promise((resolve, reject) => {
    const id = nextWork++;
    waiting.set(id, {resolve, reject});
    worker.postMessage({id, op, bytes, options});
  });
}

// ---- What is loaded -------------------------------------------------------

// name, kind ("kru" or "mid"), the original bytes when complete, the Kru
// bytes handed to the engine, the player.
let current = null;
let pickedSoundFont = null;

function clock(ms) {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function clockExact(ms) {
  return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = !text;
}

function explain(name, error) {
  if (error.statusName) return `${name}: ${error.message}`;
  return `${name}: ${error.message ?? error}`;
}

// The first length bytes of the chunks, in one array.
function concat(chunks, length) {
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    if (at >= length) break;
    const part = chunk.subarray(0, length - at);
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

function startsWith(bytes, text) {
  if (bytes.length < text.length) return false;
  for (let i = 0; i < text.length; ++i) if (bytes[i] !== text.charCodeAt(i)) return false;
  return true;
}

function closeCurrent() {
  if (!current) return;
  current.reader?.cancel().catch(() => {});
  current.player?.close();
  current = null;
}

function resetView(name) {
  showMessage('');
  $('name').textContent = name;
  $('info').textContent = '–';
  $('events').textContent = '–';
  for (const id of ['play', 'stop', 'save-mid', 'save-kru', 'show-events']) $(id).disabled = true;
  $('from').max = 0;
  $('from').value = 0;
}

function newPlayer() {
  return wqmd.createPlayer({
    pump: 'manual',
    onMessage: (message) => hooks.messages.push({time: performance.now(), message}),
    onError: (error) => showMessage(explain(current?.name ?? '', error)),
  });
}

// Reads the stream piece by piece; a Kru stream goes to the engine as it
// arrives, a Standard MIDI File is written to Kru once it is complete.
async function load(name, readable) {
  closeCurrent();
  resetView(name);
  const entry = {name, kind: null, chunks: [], length: 0, bytes: null, kru: null, player: null, reader: null};
  current = entry;
  entry.reader = readable.getReader();
  try {
    for (;;) {
      const {done, value} = await entry.reader.read();
      if (current !== entry) return;
      if (done) break;
      entry.chunks.push(value);
      entry.length += value.length;
      if (entry.kind === null && entry.length >= 4) {
        const head = concat(entry.chunks, Math.min(entry.length, 8));
        if (startsWith(head, 'MThd')) {
          entry.kind = 'mid';
        } else if (startsWith(head, 'WQ')) {
          entry.kind = 'kru';
          entry.player = newPlayer();
          $('play').disabled = false;
          $('stop').disabled = false;
          for (const chunk of entry.chunks) entry.player.input(chunk);
          continue;
        } else {
          throw new Error('this is neither a Kru stream nor a Standard MIDI File (it begins with neither "WQ" nor "MThd")');
        }
      }
      if (entry.kind === 'kru') entry.player.input(value);
    }
    entry.bytes = concat(entry.chunks, entry.length);
    entry.chunks = null;
    if (entry.kind === null) throw new Error('the file is too short to be a Kru stream or a Standard MIDI File');
    if (entry.kind === 'mid') {
      entry.kru = await work('encode', entry.bytes, {plain: false});
      if (current !== entry) return;
      entry.player = newPlayer();
      entry.player.input(entry.kru);
      $('play').disabled = false;
      $('stop').disabled = false;
      $('save-kru').disabled = false;
    } else {
      entry.kru = entry.bytes;
      $('save-mid').disabled = false;
    }
    entry.player.setEndOfData();
    if (entry.player.cutShortBytes) {
      showMessage(`${name}: the stream is cut short; its last ${entry.player.cutShortBytes} bytes are an incomplete record and are not played`);
    }
    $('show-events').disabled = false;
    await showInfo(entry);
  } catch (error) {
    if (current === entry) {
      showMessage(explain(name, error));
      entry.reader.cancel().catch(() => {});
    }
  }
}

async function showInfo(entry) {
  try {
    const facts = await work('info', entry.kru);
    if (current !== entry) return;
    const records = Object.entries(facts.records).map(([type, count]) => `${type.replace('_', ' ')} ${count}`);
    $('info').textContent = [
      `file:      ${entry.name}${entry.kind === 'mid' ? ' (written to Kru)' : ''}`,
      `bytes:     ${facts.bytes}`,
      `version:   ${facts.version}`,
      `music:     ${facts.music}`,
      `duration:  ${clockExact(facts.durationMs)} (${facts.durationMs} ms)`,
      `records:   ${records.length ? records.join(', ') : 'none'}`,
    ].join('\n');
  } catch (error) {
    if (current === entry) showMessage(explain(entry.name, error));
  }
}

async function showEvents() {
  const entry = current;
  if (!entry?.kru) return;
  $('events').textContent = 'decoding…';
  try {
    const events = await work('decode', entry.kru);
    if (current !== entry) return;
    const lines = events.slice(0, kEventsShown).map((e) =>
      `${String(e.time_ms).padStart(10)} ms  +${String(e.delay_ms).padEnd(6)} ${e.message.padEnd(9)} ${e.words}`);
    if (events.length > kEventsShown) lines.push(`… ${events.length - kEventsShown} more events`);
    $('events').textContent = lines.length ? lines.join('\n') : '(no events)';
  } catch (error) {
    if (current === entry) {
      $('events').textContent = '–';
      showMessage(explain(entry.name, error));
    }
  }
}

function save(bytes, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function renamed(name, extension) {
  const base = name.replace(/[?#].*$/, '').split('/').pop() || 'stream';
  return base.replace(/\.[^.]*$/, '') + extension;
}

// ---- Playing --------------------------------------------------------------

async function chosenOutput() {
  const choice = $('output').value;
  if (choice === 'none') return 'none';
  if (choice.startsWith('midi:')) {
    const port = (await midiPorts()).find((p) => 'midi:' + p.id === choice);
    if (!port) throw new Error('that MIDI port is gone');
    return new WebMidiOutput(port);
  }
  const synth = await audio.synthesizer(pickedSoundFont);
  pickedSoundFont = null;
  return new SynthOutput(audio, synth);
}

async function play() {
  const entry = current;
  if (!entry?.player) return;
  showMessage('');
  // The output may take a while to get ready (the synthesizer loads its
  // SoundFont): the play is buffering meanwhile.
  entry.preparing = true;
  try {
    await audio.start(() => wqmd.pump());
    entry.player.output = await chosenOutput();
    if (current !== entry) return;
    setVolume();
    entry.player.play({fromMs: Number($('from').value), repeat: Math.max(1, Number($('repeat').value) || 1)});
  } catch (error) {
    showMessage(explain(entry.name, error));
  } finally {
    entry.preparing = false;
  }
}

function setVolume() {
  const level = Number($('volume').value) / 100;
  if (audio.gain) audio.gain.gain.value = level;
  try {
    wqmd.setVolume(level);
  } catch {
    // No play holds the output now: the level above serves the next one.
  }
}

function update() {
  requestAnimationFrame(update);
  const player = current?.player;
  if (!player || player.closed) return;
  const report = player.report();
  $('state').textContent = current.preparing ? 'buffering' : report.state;
  $('position').textContent = clock(report.position);
  $('stored').textContent = clock(report.storedMs);
  $('duration').textContent = report.endOfData ? clock(report.durationMs) : '–';
  const whole = Math.max(report.durationMs, report.storedMs, 1);
  const playing = report.state !== 'idle' && report.state !== 'stopped';
  const position = playing ? Math.min(report.position, whole) : 0;
  $('bar-played').style.width = `${(100 * position) / whole}%`;
  $('bar-stored').style.width = `${(100 * Math.min(report.storedMs, whole)) / whole}%`;
  const from = $('from');
  if (Number(from.max) !== report.storedMs) from.max = report.storedMs;
  $('from-text').textContent = clock(Number(from.value));
}

// ---- Wiring ---------------------------------------------------------------

$('file').addEventListener('change', () => {
  const file = $('file').files[0];
  if (file) load(file.name, file.stream());
});

const drop = $('source');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (file) load(file.name, file.stream());
});

$('url-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const url = $('url').value.trim();
  if (!url) return;
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
    load(url, response.body);
  } catch (error) {
    closeCurrent();
    resetView(url);
    showMessage(explain(url, error));
  }
});

$('play').addEventListener('click', play);
$('stop').addEventListener('click', () => {
  if (!current?.player) return;
  hooks.stops.push(hooks.messages.length);
  current.player.stop();
});
$('from').addEventListener('input', () => { $('from-text').textContent = clock(Number($('from').value)); });
$('from').addEventListener('change', () => {
  const state = current?.player?.report().state;
  if (state && state !== 'idle' && state !== 'stopped') play();
});
$('volume').addEventListener('input', setVolume);
$('soundfont').addEventListener('change', async () => {
  const file = $('soundfont').files[0];
  if (!file) return;
  pickedSoundFont = await file.arrayBuffer();
  $('soundfont-name').textContent = file.name;
});
$('save-mid').addEventListener('click', async () => {
  const entry = current;
  try {
    save(await work('toMid', entry.kru), renamed(entry.name, '.mid'));
  } catch (error) {
    showMessage(explain(entry.name, error));
  }
});
$('save-kru').addEventListener('click', async () => {
  const entry = current;
  try {
    save(await work('encode', entry.bytes, {plain: $('plain').checked}), renamed(entry.name, '.kru'));
  } catch (error) {
    showMessage(explain(entry.name, error));
  }
});
$('show-events').addEventListener('click', showEvents);

// The MIDI ports are asked for only when the user wants one: the browser
// asks the user's leave first.
$('output').addEventListener('change', async () => {
  if ($('output').value !== 'midi-find') return;
  const ports = await midiPorts();
  for (const option of [...$('output').options]) if (option.value.startsWith('midi:')) option.remove();
  for (const port of ports) {
    const option = document.createElement('option');
    option.value = 'midi:' + port.id;
    option.textContent = `Web MIDI: ${port.name}`;
    $('output').append(option);
  }
  $('output').value = ports.length ? 'midi:' + ports[0].id : 'synth';
  if (!ports.length) showMessage('No Web MIDI output port is there (or the browser was not allowed to use one).');
});

requestAnimationFrame(update);
document.body.dataset.ready = 'true';
