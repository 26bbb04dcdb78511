// The module's JavaScript interface, appended to the compiled engine:
//
//   const wqmd = await createWqmd();
//   wqmd.info(bytes)  wqmd.toMid(bytes, {salvage})  wqmd.encode(midBytes, {plain, codec})
//   wqmd.decode(bytes)  wqmd.createPlayer({output})
//
// The same file serves pages, workers and Node.  The engine is one per
// module instance, with one player output; a player stream is one engine
// stream.  Failures are WqmdError exceptions carrying the engine's status.

const kOk = 0;
const kNoData = 30499;          // WQMD_ST_NO_DATA: nothing stored yet at the start offset
const kStatePlaying = 1;
const kStateStopped = 2;
const kDefaultBacklogMs = 4500;  // the engine's OriginalBacklog until the page sets another
const kHeartbeatMs = 10;
const kStallMs = 250;            // a play position that stands this long is a break (or still buffering)
const kHeaderSize = 8;
const kNoDamage = 0xFFFFFFFF;  // WQMD_NO_DAMAGE

export class WqmdError extends Error {
  constructor(status, statusName, statusText, what) {
    super(`${what}: ${statusText} (${statusName})`);
    this.name = 'WqmdError';
    this.status = status;
    this.statusName = statusName;
    this.statusText = statusText;
  }
}

function runningInNode() {
  return typeof process === 'object' && typeof process.versions === 'object' && typeof process.versions.node === 'string';
}

// How many bytes of a message a MIDI port takes, by the library's rule (the
// first module made answers it; the engine hands each message over with its
// length already).
let portLength = null;

// The message's bytes as a MIDI port takes them: as many as its status has,
// null for what no port carries.  length: the count the engine handed over.
export function messageBytes(message, length) {
  if (length === undefined) {
    if (portLength === null) throw new Error('messageBytes needs a module: await createWqmd() first');
    length = portLength(message);
  }
  if (length === 0) return null;
  return [message & 0xFF, (message >>> 8) & 0x7F, (message >>> 16) & 0x7F].slice(0, length);
}

class Engine {
  constructor(core) {
    this.core = core;
    this.active = null;       // the player whose stream plays now
    this.players = new Set();
    this.lastHeartbeat = 0;
    core.onMidiOut = (message, length) => { if (this.active) this.active._deliver(message, length); };
    if (portLength === null) portLength = (message) => core._WqWebMessageLength(message >>> 0);
    core.onMidiVolume = (value) => { if (this.active) this.active._volume(value); };
  }

  statusName(status) { return this.core.UTF8ToString(this.core._WqMDStatusName(status >>> 0)); }
  statusText(status) { return this.core.UTF8ToString(this.core._WqMDStatusText(status >>> 0)); }

  fail(status, what) {
    return new WqmdError(status >>> 0, this.statusName(status), this.statusText(status), what);
  }

  check(status, what) {
    if ((status >>> 0) !== kOk) throw this.fail(status, what);
  }

  // Runs fn(pointer, length) with a copy of the bytes in the module's heap.
  withBytes(bytes, fn) {
    const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const pointer = this.core._malloc(Math.max(1, view.length));
    if (pointer === 0) throw this.fail(9993, 'no room in the module for the bytes');
    try {
      this.core.HEAPU8.set(view, pointer);
      return fn(pointer, view.length);
    } finally {
      this.core._free(pointer);
    }
  }

  // Room for out-values (pointers and numbers) of one call.
  withOut(count, fn) {
    const out = this.core._malloc(4 * count);
    if (out === 0) throw this.fail(9993, 'no room in the module');
    this.core.HEAPU32.fill(0, out >>> 2, (out >>> 2) + count);
    try {
      return fn(out, (i) => this.core.HEAPU32[(out >>> 2) + i]);
    } finally {
      this.core._free(out);
    }
  }

  // A result block of the module's heap, copied out and freed.
  takeBytes(pointer, size) {
    const copy = this.core.HEAPU8.slice(pointer, pointer + size);
    this.core._free(pointer);
    return copy;
  }

  takeText(pointer) {
    const text = this.core.UTF8ToString(pointer);
    this.core._free(pointer);
    return text;
  }

  pump() {
    this.core._WqWebPump();
    const now = performance.now();
    if (now - this.lastHeartbeat >= kHeartbeatMs) {
      this.lastHeartbeat = now;
      for (const player of this.players) player._beforeHeartbeat();
      this.core._WqMDHeartbeat();
      this.core._WqWebPump();
    }
  }
}

class Player {
  constructor(engine, options) {
    this.engine = engine;
    this.output = options.output ?? 'none';
    this.onMessage = options.onMessage ?? null;
    this.onError = options.onError ?? null;
    this.backlogMs = options.backlogMs ?? kDefaultBacklogMs;
    if (options.backlogMs !== undefined) {
      this.engine.core.ccall('WqMDSet', 'number', ['string', 'string'], ['OriginalBacklog', String(options.backlogMs)]);
    }
    this.id = engine.withOut(1, (out, get) => {
      engine.check(engine.core._WqMDOpen(out), 'cannot open a stream');
      return get(0);
    });
    this.pending = new Uint8Array(0);  // bytes the engine has not taken yet: part of a record
    this.headerChecked = false;
    this.endOfData = false;
    this.cutShortBytes = 0;
    this.wanted = null;                // a play asked for but not started yet
    this.started = false;
    this.sentSinceStart = false;
    this.lastPosition = -1;
    this.positionSince = 0;
    this.closed = false;
    engine.players.add(this);
    this.autoPump = null;
    if ((options.pump ?? 'auto') === 'auto') this.autoPump = setInterval(() => engine.pump(), 2);
  }

  // Hands the next piece of the stream to the engine, which stores whole
  // records and leaves the rest for the next piece.
  input(chunk) {
    this._live();
    if (this.endOfData) throw new Error('input after setEndOfData');
    const piece = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    const bytes = new Uint8Array(this.pending.length + piece.length);
    bytes.set(this.pending);
    bytes.set(piece, this.pending.length);
    if (!this.headerChecked) {
      if (bytes.length < kHeaderSize) {
        this.pending = bytes;
        return;
      }
      this._checkHeader(bytes);
    }
    const engine = this.engine;
    const consumed = engine.withBytes(bytes, (pointer, length) => engine.withOut(1, (out, get) => {
      engine.check(engine.core._WqMDInputStream(this.id, pointer, length, out), 'the engine refused the stream');
      return get(0);
    }));
    this.pending = bytes.slice(consumed);
  }

  // Every byte has arrived.  Bytes of an incomplete last record are never
  // played; cutShortBytes says how many there were.
  setEndOfData() {
    this._live();
    if (this.endOfData) return;
    if (!this.headerChecked) this._checkHeader(this.pending);
    this.endOfData = true;
    this.cutShortBytes = this.pending.length;
    this.pending = new Uint8Array(0);
    this.engine.check(this.engine.core._WqMDSetEOFMark(this.id), 'cannot mark the end of the stream');
  }

  // Plays from fromMs, repeat times through.  A start offset beyond what is
  // stored waits until that much has arrived.
  play({fromMs = 0, repeat = 1} = {}) {
    this._live();
    const engine = this.engine;
    if (engine.active && engine.active !== this) engine.active.stop();
    engine.withOut(1, (out) => {
      engine.core.HEAPU32[out >>> 2] = repeat >>> 0;
      engine.check(engine.core._WqMDSetPlayParameters(this.id, out, 4), 'cannot set the repeat count');
    });
    engine.active = this;
    this.wanted = {fromMs: fromMs >>> 0};
    this.started = false;
    this.lastPosition = -1;
    this._tryStart();
  }

  // Stops the play; the output gets a note-off for every sounding note.
  // Answers the position reached.
  stop() {
    if (this.closed) return 0;
    const engine = this.engine;
    this.wanted = null;
    const position = engine.withOut(1, (out, get) => {
      const status = engine.core._WqMDTerminatePlay(this.id, out);
      return status === kOk ? get(0) : 0;
    });
    engine.core._WqWebPump();
    this.started = false;
    return position;
  }

  // {state, position, storedMs, durationMs, endOfData, reason}: state is
  // "idle", "waiting" (a play asked for, its start not stored yet),
  // "buffering" (the pre-roll: less than the backlog stored, or nothing sent
  // yet), "playing", "break" (the stored music has run out before the end),
  // or "stopped".
  report() {
    this._live();
    const engine = this.engine;
    const [state, position, storedMs, eofMark, reason] = engine.withOut(6, (out, get) => {
      engine.check(engine.core._WqMDGetReport(this.id, out, 24), 'cannot read the stream report');
      return [get(0), get(1), get(2), get(3), get(4)];
    });
    const [playing, streamId, duration] = engine.withOut(5, (out, get) => {
      engine.core._WqMDStatus(out, 20);
      return [get(1), get(2), get(4)];
    });
    const mine = playing !== 0 && streamId === this.id;
    const now = performance.now();
    if (position !== this.lastPosition) {
      this.lastPosition = position;
      this.positionSince = now;
    }
    const stalled = now - this.positionSince >= kStallMs;
    let name = 'idle';
    if (this.wanted && !this.started) {
      name = 'waiting';
    } else if (state === kStatePlaying) {
      // Before the first music goes out the play is in the engine's
      // pre-roll, which waits for the backlog unless the stream is complete.
      const preRoll = !eofMark && storedMs < this.backlogMs;
      if (position === 0 && (preRoll || stalled || !this.sentSinceStart)) name = 'buffering';
      else if (!eofMark && stalled) name = 'break';
      else name = 'playing';
    } else if (state === kStateStopped) {
      name = 'stopped';
    }
    return {
      state: name,
      position,
      storedMs,
      durationMs: mine ? duration : storedMs,
      endOfData: eofMark !== 0,
      reason,
    };
  }

  close() {
    if (this.closed) return;
    this.stop();
    if (this.autoPump !== null) clearInterval(this.autoPump);
    this.engine.core._WqMDClose(this.id);
    this.engine.players.delete(this);
    if (this.engine.active === this) this.engine.active = null;
    this.closed = true;
  }

  _checkHeader(bytes) {
    const engine = this.engine;
    const head = bytes.subarray(0, Math.min(kHeaderSize, bytes.length));
    engine.withBytes(head, (pointer, length) => {
      engine.check(engine.core._WqWebCheckHeader(pointer, length), 'not a Kru stream');
    });
    this.headerChecked = true;
  }

  _tryStart() {
    const engine = this.engine;
    const wanted = this.wanted;
    if (!wanted || this.started) return;
    const status = engine.core._WqMDStartPlay(this.id, wanted.fromMs) >>> 0;
    if (status === kOk) {
      this.started = true;
      this.sentSinceStart = false;
      this.positionSince = performance.now();
      engine.core._WqWebPump();
    } else if (status !== kNoData || this.endOfData) {
      this.wanted = null;
      throw engine.fail(status, 'cannot start the play');
    }
  }

  _beforeHeartbeat() {
    if (!this.wanted || this.started) return;
    try {
      this._tryStart();
    } catch (error) {
      if (this.onError) this.onError(error);
    }
  }

  _deliver(message, length) {
    this.sentSinceStart = true;
    if (this.onMessage) this.onMessage(message);
    if (this.output === 'none' || !this.output) return;
    const bytes = messageBytes(message, length);
    if (bytes !== null) this.output.send(bytes);
  }

  _volume(value) {
    if (this.output && this.output.setVolume) {
      const left = (value & 0xFFFF) / 0xFFFF;
      const right = (value >>> 16) / 0xFFFF;
      this.output.setVolume(Math.max(left, right));
    }
  }

  _live() {
    if (this.closed) throw new Error('the player is closed');
  }
}

class Wqmd {
  constructor(core) {
    this.engine = new Engine(core);
  }

  statusName(status) { return this.engine.statusName(status); }
  statusText(status) { return this.engine.statusText(status); }

  // {durationMs, bytes, version, compressed, music, records}, as `wqmd info --json`.
  info(bytes) {
    const e = this.engine;
    const json = e.withBytes(bytes, (pointer, length) => e.withOut(1, (out, get) => {
      e.check(e.core._WqWebInfo(pointer, length, out), 'cannot read the stream');
      return e.takeText(get(0));
    }));
    const facts = JSON.parse(json);
    return {
      durationMs: facts.duration_ms,
      bytes: facts.bytes,
      version: facts.version,
      compressed: facts.compressed,
      music: facts.music,
      records: facts.records,
    };
  }

  // The Standard MIDI File of a Kru stream, byte for byte as `wqmd to-mid`.
  // A damaged stream is refused with a WqmdError whose damageOffset is the
  // byte offset of the first damaged record; with salvage, what can be read
  // is converted (as `to-mid --salvage`) and onDamage({offset}), when given,
  // hears of the damage.
  toMid(bytes, {salvage = false, onDamage = null} = {}) {
    const e = this.engine;
    return e.withBytes(bytes, (pointer, length) => e.withOut(3, (out, get) => {
      const status = e.core._WqWebToMid(pointer, length, salvage ? 1 : 0, out, out + 4, out + 8);
      const damage = get(2);
      if ((status >>> 0) !== kOk) {
        const what = damage !== kNoDamage ? `cannot convert the stream: damaged at byte ${damage}` : 'cannot convert the stream';
        const error = e.fail(status, what);
        if (damage !== kNoDamage) error.damageOffset = damage;
        throw error;
      }
      if (damage !== kNoDamage && onDamage) onDamage({offset: damage});
      return e.takeBytes(get(0), get(1));
    }));
  }

  // The Kru stream of a Standard MIDI File, byte for byte as `wqmd encode`
  // (codec 'music', the default, or 'zstd' as `--codec zstd`).
  encode(midBytes, {plain = false, codec = 'music'} = {}) {
    if (codec !== 'music' && codec !== 'zstd') throw new TypeError(`codec must be 'music' or 'zstd', not ${codec}`);
    const flags = (plain ? 1 : 0) | (codec === 'zstd' ? 2 : 0);
    const e = this.engine;
    return e.withBytes(midBytes, (pointer, length) => e.withOut(2, (out, get) => {
      e.check(e.core._WqWebEncode(pointer, length, flags, out, out + 4), 'cannot write the Kru stream');
      return e.takeBytes(get(0), get(1));
    }));
  }

  // The events as `wqmd decode --json` lists them.
  decode(bytes) {
    const e = this.engine;
    const json = e.withBytes(bytes, (pointer, length) => e.withOut(1, (out, get) => {
      e.check(e.core._WqWebDecode(pointer, length, out), 'cannot decode the music');
      return e.takeText(get(0));
    }));
    return JSON.parse(json);
  }

  // output: "none", or an object with send(bytes) and optionally
  // setVolume(level 0..1).  pump: "auto" runs the engine's timers from a
  // 2 ms interval; "manual" leaves it to the caller's steady source, which
  // calls wqmd.pump().
  createPlayer(options = {}) {
    return new Player(this.engine, options);
  }

  // Runs the timer events that are due and, every few milliseconds, the
  // engine's heartbeat.
  pump() { this.engine.pump(); }

  // The engine's volume, 0..1, on the output of the play.
  setVolume(level) {
    const e = this.engine;
    const value = Math.round(Math.min(1, Math.max(0, level)) * 0xFFFF);
    e.withOut(2, (out) => {
      e.core.HEAPU32[out >>> 2] = value;
      e.core.HEAPU32[(out >>> 2) + 1] = value;
      e.check(e.core._WqMDSetVolume(out), 'cannot set the volume');
    });
  }
}

// options.wasmBinary: the engine's .wasm bytes, when the caller has them;
// in Node they are read from beside this file.
export async function createWqmd(options = {}) {
  const moduleOptions = {};
  if (options.wasmBinary) {
    moduleOptions.wasmBinary = options.wasmBinary;
  } else if (runningInNode()) {
    const {readFile} = await import('node:fs/promises');
    moduleOptions.wasmBinary = await readFile(new URL('wqmd.wasm', import.meta.url));
  }
  const core = await createWqmdCore(moduleOptions);
  return new Wqmd(core);
}
