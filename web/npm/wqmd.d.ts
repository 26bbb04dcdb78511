// Types of the wqmd module (wqmd.mjs): the engine compiled to WebAssembly
// with its JavaScript interface, the same for pages, workers and Node.

/** A failure of the engine: its status, with the status's name and text. */
export class WqmdError extends Error {
  constructor(status: number, statusName: string, statusText: string, what: string);
  readonly name: 'WqmdError';
  /** The engine's status value (a WQMD_ or WQLOSSLESS_ status). */
  readonly status: number;
  /** The status's constant name, "WQMD_ERR_CORRUPT" for example. */
  readonly statusName: string;
  /** The status in words, "stream is corrupt" for example. */
  readonly statusText: string;
  /** For a damaged stream refused by toMid: the byte offset of its first damaged record. */
  readonly damageOffset?: number;
}

/**
 * The bytes of a short MIDI message packed as the engine delivers it
 * (status in the low byte, then the data bytes), as many as its status has;
 * null for what a MIDI port does not take (system exclusive, undefined
 * statuses, data bytes alone).  The engine's rule answers: a module must
 * have been made (createWqmd) unless length, the number of bytes, is given.
 */
export function messageBytes(message: number, length?: number): number[] | null;

/** What `wqmd info --json` tells of a stream. */
export interface StreamInfo {
  /** The playing time of the whole stream, in milliseconds. */
  durationMs: number;
  /** The stream's size in bytes. */
  bytes: number;
  /** The Kru version of its header. */
  version: number;
  /** Whether its music records are compressed. */
  compressed: boolean;
  /** "compressed", "plain", or "none" for a stream without music. */
  music: 'compressed' | 'plain' | 'none';
  /** How many records of each type, by the record type's name. */
  records: Record<string, number>;
}

/** One timed event, as `wqmd decode --json` lists it. */
export interface DecodedEvent {
  /** When it is due, from the start of the stream, in milliseconds. */
  time_ms: number;
  /** The delay since the event before it, in milliseconds. */
  delay_ms: number;
  /** The message's bytes in hexadecimal, "C0 1C" for example. */
  message: string;
  /** The channel of a channel message, 0 to 15; absent for other messages. */
  channel?: number;
  /** The message in words, "program 28 ch 1" for example (channels counted 1 to 16). */
  words: string;
}

export interface EncodeOptions {
  /** Music records left uncompressed, as `wqmd encode --plain` writes them. */
  plain?: boolean;
  /** How compressed records are coded: 'music' (the default) or 'zstd', as `wqmd encode --codec zstd`. */
  codec?: 'music' | 'zstd';
  [option: string]: unknown;
}

export interface ToMidOptions {
  /** Convert what can be read of a damaged stream, as `wqmd to-mid --salvage` (by default it is refused). */
  salvage?: boolean;
  /** With salvage: told where a damaged stream's first damaged record begins. */
  onDamage?: (damage: {offset: number}) => void;
}

/** Where a player's MIDI messages go. */
export interface MidiOutput {
  /** Takes one whole MIDI message (a Web MIDI output's send fits). */
  send(bytes: number[]): void;
  /** The engine's volume, 0 to 1. */
  setVolume?(level: number): void;
}

export interface PlayerOptions {
  /** "none" (the default: messages reach onMessage only) or an output. */
  output?: 'none' | MidiOutput;
  /** Every message the engine sends, packed as messageBytes takes it. */
  onMessage?: ((message: number) => void) | null;
  /** A play that could not start once its data arrived. */
  onError?: ((error: WqmdError) => void) | null;
  /** The pre-roll: how much music is stored before a play starts, in milliseconds. */
  backlogMs?: number;
  /**
   * "auto" (the default) runs the engine's timers from a 2 ms interval;
   * "manual" leaves it to the caller, who calls Wqmd.pump() from a steady source.
   */
  pump?: 'auto' | 'manual';
}

export interface PlayOptions {
  /** Start at the first event at or after this time, in milliseconds. */
  fromMs?: number;
  /** How many times to play the stream. */
  repeat?: number;
}

export type PlayerState = 'idle' | 'waiting' | 'buffering' | 'playing' | 'break' | 'stopped';

export interface PlayerReport {
  /**
   * "waiting": a play asked for, its start not stored yet; "buffering": the
   * pre-roll; "break": the stored music ran out before the end of the data.
   */
  state: PlayerState;
  /** The play's position, in milliseconds. */
  position: number;
  /** How much music is stored, in milliseconds. */
  storedMs: number;
  /** The whole stream's playing time once known, else what is stored. */
  durationMs: number;
  /** Whether setEndOfData() was called. */
  endOfData: boolean;
  /** The engine's reason code of its state. */
  reason: number;
}

/** A stream that is played as its bytes arrive. */
export interface Player {
  /** Hands the next piece of the stream to the engine. */
  input(chunk: Uint8Array): void;
  /** Says that no more bytes will come. */
  setEndOfData(): void;
  /** Starts (or restarts) the play; it waits for its start to be stored. */
  play(options?: PlayOptions): void;
  /** Stops the play, switching off every sounding note; answers the position reached. */
  stop(): number;
  report(): PlayerReport;
  /** Stops and frees the stream. */
  close(): void;
}

export interface Wqmd {
  /** The status's constant name. */
  statusName(status: number): string;
  /** The status in words. */
  statusText(status: number): string;
  /** The facts of a whole stream. */
  info(bytes: Uint8Array): StreamInfo;
  /**
   * The Standard MIDI File of a Kru stream, byte for byte as `wqmd to-mid` writes it.  A damaged
   * stream is refused with a WqmdError that has its damageOffset, unless options.salvage is set.
   */
  toMid(bytes: Uint8Array, options?: ToMidOptions): Uint8Array;
  /** The Kru stream of a Standard MIDI File, byte for byte as `wqmd encode` writes it. */
  encode(midBytes: Uint8Array, options?: EncodeOptions): Uint8Array;
  /** The stream's timed MIDI events. */
  decode(bytes: Uint8Array): DecodedEvent[];
  createPlayer(options?: PlayerOptions): Player;
  /** Runs the timer events that are due (for players with pump "manual"). */
  pump(): void;
  /** The engine's volume, 0 to 1, on the output of the play. */
  setVolume(level: number): void;
}

export interface CreateOptions {
  /** The engine's .wasm bytes, when the caller has them (in Node they are read from beside the module). */
  wasmBinary?: ArrayBuffer | Uint8Array;
}

/** Loads the engine: one engine, with one player output, per call. */
export function createWqmd(options?: CreateOptions): Promise<Wqmd>;
