/*
 * wqmd extensions: what a host needs beside the interface of wqmd.h, in a
 * header of its own so that wqmd.h stays the library's original contract.
 *
 *   - status texts and names;
 *   - the Kru writer (a Standard MIDI File in, a Kru stream out), in memory;
 *   - the conversion to a Standard MIDI File with the cause of a refusal kept,
 *     the exact size it needs, and the damage of a stream reported;
 *   - the choice of the MIDI output that the mapper stands for;
 *   - a check of a whole Kru file: its header, its records, its last record;
 *   - the offline render: a stream synthesized to audio as fast as it goes.
 *
 * Every function is safe to call with null pointers: a function that needs a
 * pointer answers WQMD_ERR_BAD_PARAM without it, and an out-argument is
 * written only where the caller passed one.  None of them throws.
 */
#ifndef WQMD_EXT_H
#define WQMD_EXT_H

#include <stdint.h>

#include "wqmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings ---- */

/* The value of a setting that WqMDSet sets: "OriginalBacklog",
 * "BreakBacklog", "MaxBacklog" (milliseconds), "TestOutput" (1 while a test
 * output file is set).  WQMD_OK; WQMD_ERR_NOT_STARTED; WQMD_ERR_BAD_PARAM for
 * another key or a null argument.  *value is 0 but on success. */
WQMD_EXPORT uint32_t WQMD_API WqMDGetSetting(const char* key, uint32_t* value);

/* ---- Status texts ---- */

/* The meaning of a status in a few words: "stream is corrupt" for
 * WQMD_ERR_CORRUPT.  Every WQMD_ status and every WQLOSSLESS_ status (which
 * the decoding of a compressed block hands on) has one; any other value gets
 * "unknown status 12345", kept per thread until that thread's next unknown
 * value.  Never null. */
WQMD_EXPORT const char* WQMD_API WqMDStatusText(uint32_t status);

/* The name of a status: "WQMD_ERR_CORRUPT"; "unknown" for a value that is
 * none of them.  Never null; the text lives as long as the library. */
WQMD_EXPORT const char* WQMD_API WqMDStatusName(uint32_t status);

/* ---- The Kru writer ----
 *
 * A Standard MIDI File (format 0 or 1, timed in ticks per quarter note or in
 * time code) becomes a Kru stream: every channel message in the merged order
 * of the tracks, timed within 1 ms of its time in the file wherever the
 * stream's tempo entries allow it (the report says how near).  SysEx
 * messages of up to 9 data bytes (GM System On, GS and XG resets) are
 * carried too, and a conversion back writes them as they were.  Meta events,
 * escape events and longer SysEx cannot be carried: they are dropped and
 * counted, and tempo events become the stream's tempo entries.  A player
 * sends no SysEx: its output takes short messages only. */

/* Leave the music blocks uncompressed (by default they are compressed). */
#define WQMD_WRITE_PLAIN 0x1u
/* Compress the music blocks as zstd frames only, byte for byte as streams
 * were written before the codec's music method (by default each block takes
 * the music method where that is smaller). */
#define WQMD_WRITE_ZSTD 0x2u
/* Write the stream even where it cannot keep the file's timing within 1 ms
 * (by default such a file is refused with WQMD_ERR_INEXACT). */
#define WQMD_WRITE_INEXACT 0x4u

/* The writer's refusal of a file whose timing a stream cannot keep: some
 * event would play, or convert back, more than 1 ms from its time. */
#define WQMD_ERR_INEXACT ((uint32_t)30520)

/* The timing promise.  Every event of a stream written plays within 1 ms of
 * its time in the file (the player's whole milliseconds), and within 1 ms
 * once the stream is converted back to a Standard MIDI File
 * (WqMDKruToMid's ticks, timebase and tempo events), or the file is refused
 * with WQMD_ERR_INEXACT; the report's worst errors say how near both come.
 * Kept so, with the file's own division and ticks:
 *   - time-code files (24, 25 or 30 frames, any ticks per frame): timed
 *     exactly, at a tempo of 60;
 *   - files in ticks per quarter note at divisions of up to 960 whose
 *     tempos are whole beats per minute from 4 to 65535 with 60000000 / bpm
 *     microseconds per quarter (500000 is 120, 400000 is 150), as sequencers
 *     write them (every such tempo was tried at divisions 1, 7, 24, 96, 480
 *     and 960, with rests of up to three quarter notes).
 * Other tempo maps are approached by alternating the two whole tempos
 * around each of the file's, or at a smaller timebase that divides the
 * division, whose tempo steps are finer; most files hold within 1 ms so.
 * What no Kru stream can keep: tempos faster than 65535 beats of the
 * timebase a minute (a tempo of a few microseconds per quarter), slower than
 * 4 beats of the division a minute (ticks of many seconds: division 1 at
 * the slowest tempo), and, at very large divisions (32767), long rests at
 * slow or fractional tempos, where the one-beat corrections the decoder's
 * whole milliseconds need cannot be made; they are refused.  A tempo event
 * of 0 microseconds per quarter note would stop time: such a file is not
 * read at all (WQMD_ERR_BAD_PARAM). */

typedef struct WqMDWriteReport {
  uint32_t events;        /* channel messages and short SysEx written */
  uint32_t droppedMeta;   /* meta events dropped, tempo events included */
  uint32_t droppedSysEx;  /* longer SysEx and escape events dropped */
  uint32_t blocks;        /* music records written */
  uint32_t tempoEntries;  /* tempo header entries, the first one included */
  uint32_t timebase;      /* the timebase written: the file's division, or a finer one that times every event */
  uint32_t durationMs;    /* playing time as a player computes it (held at 0xFFFFFFFF) */
  uint32_t worstErrorUs;  /* largest distance of any event, as played, from its time in the file, in microseconds (held) */
  const char* problem;    /* why the file was refused, in a sentence; "" when it was not; never null */
  uint32_t worstConvertedErrorUs; /* the same for the Standard MIDI File that the stream converts back to (held) */
  uint32_t worstEvent;    /* the event (from 0, in the merged order of the tracks) furthest off on either count */
  uint32_t worstAtMs;     /* that event's time in the file, in milliseconds (held) */
} WqMDWriteReport;

/* A capacity that the stream written from any SMF of smfLength bytes fits
 * into (held at 0xFFFFFFFF). */
WQMD_EXPORT uint32_t WQMD_API WqMDMidToKruBound(uint32_t smfLength);

/* Writes the Kru stream of the SMF in smf[0, smfLength) into out[0,
 * capacity).  flags: 0, or any of WQMD_WRITE_PLAIN, WQMD_WRITE_ZSTD and
 * WQMD_WRITE_INEXACT.  Needs no engine.
 *   WQMD_OK                  out holds the stream; *written its size (with
 *                            WQMD_WRITE_INEXACT, the report says whether it
 *                            kept the timing promise);
 *   WQMD_ERR_OUTPUT_FULL     the stream is larger than capacity: nothing is
 *                            written to out, *written is the size it needs
 *                            (out may be null with capacity 0 to ask);
 *   WQMD_ERR_BAD_PARAM       the bytes are not a readable SMF, or two events
 *                            lie further apart than a Kru delta can say
 *                            (report->problem says which), or a null smf or
 *                            out with a size, or an unknown flag;
 *   WQMD_ERR_INEXACT         the stream cannot keep the file's timing within
 *                            1 ms (see the timing promise) and
 *                            WQMD_WRITE_INEXACT was not given: nothing is
 *                            written, *written is 0, the report's counts and
 *                            worst errors are those of the stream refused;
 *   WQMD_ERR_BAD_COMPRESSION the block codec refused a block;
 *   WQMD_ERR_RECORD_TOO_BIG  the stream would be 4 GB or more;
 *   WQMD_ERR_NO_MEMORY       the stream could not be built in memory.
 * written and report may be null; *written is 0 on the other refusals.  The
 * report is written for every answer: its counts are 0 where the file (but
 * for WQMD_ERR_INEXACT) or the arguments were refused, and its problem is ""
 * for a refusal of the arguments. */
WQMD_EXPORT uint32_t WQMD_API WqMDMidToKru(const void* smf, uint32_t smfLength, uint32_t flags, void* out,
                                           uint32_t capacity, uint32_t* written, WqMDWriteReport* report);

/* ---- The conversion to a Standard MIDI File, with its cause ----
 *
 * What WqMDKruToMid does, with every refusal its own status, so that a host
 * grows its buffer only when that helps:
 *   WQMD_OK                  output holds the file, *outputSize its length;
 *   WQMD_ERR_OUTPUT_FULL     only for want of room; *neededOut is the size
 *                            that the file needs where it could be learnt,
 *                            else 0 (grow and retry then); a stream that
 *                            would be refused with more room is refused so
 *                            at once (*outputSize 0 then);
 *   WQMD_ERR_NOT_STARTED     the library is not started;
 *   WQMD_ERR_BAD_PARAM       a null stream, or a null output with a capacity;
 *   WQMD_ERR_BAD_SIZE        a stream size of 0;
 *   WQMD_ERR_BUSY            a play holds the reader that the conversion uses;
 *   WQMD_ERR_RECORD_TOO_BIG  a music record is larger than the work area;
 *   WQMD_ERR_NO_MEMORY       the library's own memory ran out;
 *   WQMD_ERR_CORRUPT, WQMD_ERR_BAD_COMPRESSION, WQMD_ST_NEED_BLOCK, a
 *   WQLOSSLESS_ status       a music block the decoder refuses.
 * The size needed is exact: a call with a capacity of *neededOut succeeds
 * (the same stream, no play in between), and one with a byte less does not.
 * It is the largest room any check of the conversion asks for, which may
 * exceed the file's length: WqMDKruToMid asks for 8 bytes before each 7-byte
 * tempo event, and a later timebase entry starts the file again.
 * Like WqMDKruToMid it converts around damaged event data (an event that does
 * not parse ends its sub-block) and a stream cut short, and says nothing of
 * it: a host that must not take damaged music for whole calls
 * WqMDKruToMidChecked instead.
 * outputSize and neededOut may be null; *neededOut is 0 but for
 * WQMD_ERR_OUTPUT_FULL. */
WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidEx(const void* stream, uint32_t streamSize, void* output,
                                             uint32_t capacity, uint32_t* outputSize, uint32_t* neededOut);

/* ---- The conversion that tells damage from a whole stream ---- */

/* Convert what can be read of a damaged stream (see WqMDKruToMidChecked). */
#define WQMD_CONVERT_SALVAGE 0x1u

/* No damage: the value of WqMDConvertReport.firstDamageOffset. */
#define WQMD_NO_DAMAGE 0xFFFFFFFFu

typedef struct WqMDConvertReport {
  uint32_t size;              /* set by the host: sizeof(WqMDConvertReport) */
  uint32_t events;            /* events of the stream written to the file (escape events included) */
  uint32_t damagedSubBlocks;  /* event sub-blocks cut short at an event that does not parse (their rest is lost) */
  uint32_t skippedRecords;    /* music records not converted: the one the decoder refused and all after it */
  uint32_t cutBytes;          /* bytes at the end of the stream that are no whole record (a stream cut short) */
  uint32_t firstDamageOffset; /* byte offset in the stream of the first record with damage, or of the
                                 incomplete last record; WQMD_NO_DAMAGE for a whole stream */
  uint32_t refusal;           /* the decoder's status for the record it refused, else WQMD_OK */
} WqMDConvertReport;

/* WqMDKruToMidEx, for a host that must never take damaged music for whole.
 * A stream is damaged where an event does not parse, where the decoder
 * refuses a music block, or where it is cut short inside a record.
 * flags: 0 or WQMD_CONVERT_SALVAGE.
 *   Without WQMD_CONVERT_SALVAGE a damaged stream is refused with
 *   WQMD_ERR_CORRUPT (or the decoder's own refusal of a block): *outputSize
 *   is 0 and the output holds no file, even where the capacity was too small
 *   (a larger buffer would not help).  The report says where the damage is.
 *   With WQMD_CONVERT_SALVAGE the file holds what can be read: the events of
 *   a damaged sub-block before the one that does not parse, the whole
 *   records before the first one the decoder refuses; it answers WQMD_OK and
 *   the report counts what was lost.
 * Every other answer as WqMDKruToMidEx's, the exact size needed included.
 * report may be null; where given, report->size must be at least
 * sizeof(WqMDConvertReport) (else WQMD_ERR_BAD_PARAM, as for an unknown
 * flag) and it is filled in for every other answer. */
WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidChecked(const void* stream, uint32_t streamSize, uint32_t flags,
                                                  void* output, uint32_t capacity, uint32_t* outputSize,
                                                  uint32_t* neededOut, WqMDConvertReport* report);

/* ---- The MIDI output ----
 *
 * The library plays on the output that the MIDI mapper stands for.  Where the
 * host chooses nothing, the environment chooses (WQMD_MIDI_OUT,
 * WQMD_SOUNDFONT, WQMD_AUDIO_DRIVER, ALSA_OUTPUT_PORTS) and then the back
 * end's own rule: the embedded synthesizer when a SoundFont and an audio
 * device are there, else the first sequencer port that is a synthesizer,
 * else the first JACK MIDI port that is a synthesizer.  A back end whose
 * mapper is the system's own (Windows, the web page) takes as a choice the
 * name of an output it lists: the mapper stands for that device then. */

/* Chooses the mapper's output, in the words of WQMD_MIDI_OUT: "synth",
 * "alsa:CLIENT:PORT" (an address as aplaymidi takes it), "jack" (the first
 * MIDI input port of the JACK server that is a synthesizer, else the first),
 * "jack:CLIENT:PORT" (a JACK port by its full name), "none", "record"
 * (the recording sink, for tests).  NULL or "" gives the choice back to the
 * environment.  The player takes the new output at once.
 *   WQMD_OK; WQMD_ERR_BAD_PARAM for other words (every name that
 *   WqMDListOutputs shows is a choice); WQMD_ERR_BUSY while a play or a
 *   device hold uses the output (nothing changes then).  Without a started
 *   library the choice holds from the next start. */
WQMD_EXPORT uint32_t WQMD_API WqMDSelectOutput(const char* choice);

/* Sets an option of the outputs: "soundfont" (the SoundFont file of the
 * embedded synthesizer), "audio-driver" (FluidSynth's audio driver: alsa,
 * pulseaudio, jack, ...; never "file", which would write ./fluidsynth.wav
 * over whatever is there: `wqmd render` writes a tune to a file) or
 * "messages" ("quiet" keeps what FluidSynth and ALSA print themselves off
 * standard error, "shown" or "" lets them print).  A null or empty value
 * forgets it.  Takes effect when the output opens next (an audio driver
 * this FluidSynth does not have is named in the open error then).  WQMD_OK,
 * or WQMD_ERR_BAD_PARAM for another key, where the back end has no such
 * option, or for the file driver. */
WQMD_EXPORT uint32_t WQMD_API WqMDSetOutputOption(const char* key, const char* value);

/* What an option of the outputs holds now, each text NUL-terminated and cut
 * to its buffer's size (either buffer may be null or of size 0):
 *   "soundfont"     the SoundFont file the embedded synthesizer would load
 *                   ("" for none); reason says where it came from, or what
 *                   was looked for;
 *   "audio-driver"  the audio driver named ("" for the automatic choice);
 *   "messages"      "quiet" or "shown";
 *   "open-error"    (read only) why the latest open of the mapper's output
 *                   failed, "" when none did;
 *   "output-error"  (read only) why an open output stopped working (its
 *                   server went away), "" while it works.
 * WQMD_OK, or WQMD_ERR_BAD_PARAM for another key. */
WQMD_EXPORT uint32_t WQMD_API WqMDGetOutputOption(const char* key, char* value, uint32_t valueSize, char* reason,
                                                  uint32_t reasonSize);

/* The short name of the output the mapper stands for now ("synth",
 * "alsa:128:0", "record"; "" for none) and a sentence that says why, each
 * NUL-terminated and cut to its buffer's size (either buffer may be null or
 * of size 0).  WQMD_OK while the mapper has an output, WQMD_ERR_NO_OUTPUT
 * when it has none (the reason says why then). */
WQMD_EXPORT uint32_t WQMD_API WqMDGetOutputChoice(char* choice, uint32_t choiceSize, char* reason,
                                                  uint32_t reasonSize);

/* The outputs the back end sees, one line each in device-id order:
 *   ID TAB NAME TAB DESCRIPTION TAB TECHNOLOGY TAB SUPPORT TAB MAPPER LF
 * TECHNOLOGY is 1 port, 2 synthesizer, 7 software synthesizer; SUPPORT has
 * bit 0 for volume and bit 1 for separate left and right volume; MAPPER is
 * "*" for the output the mapper stands for, else "-".  *needed is the size
 * of the whole text with its NUL.  WQMD_OK when it fit into text[0, size);
 * WQMD_ERR_OUTPUT_FULL otherwise (text then holds as many whole lines as
 * fit, NUL-terminated, where size is not 0). */
WQMD_EXPORT uint32_t WQMD_API WqMDListOutputs(char* text, uint32_t size, uint32_t* needed);

/* Waits at most maxMs for a closed embedded synthesizer to ring out (its
 * last notes and reverb sound on for two seconds after a play).  A host that
 * exits right after a play calls it first.  Always WQMD_OK. */
WQMD_EXPORT uint32_t WQMD_API WqMDWaitOutputTail(uint32_t maxMs);

/* ---- The Kru file check ---- */

typedef struct WqMDKruCheck {
  uint32_t isKru;             /* 1: begins with "WQ" and a version this library plays (3 or 4) */
  uint32_t looksLikeSmf;      /* 1: begins with "MThd" instead */
  uint32_t version;           /* the header's version byte (0 when there is no "WQ" header) */
  uint32_t hasMusic;          /* 1: a music record of at least 4 bytes is there */
  uint32_t compressed;        /* 1: the first music record is compressed */
  uint32_t recordBytes;       /* bytes of whole records after the 8-byte header */
  uint32_t trailingBytes;     /* bytes of an incomplete last record (0 for a whole stream) */
  uint32_t emptyRecords;      /* empty records (WQMD_REC_EMPTY) */
  uint32_t recordsByType[256];/* whole records by their type byte (WQMD_REC_MUSIC, WQMD_REC_END, ...) */
} WqMDKruCheck;

/* Checks the Kru stream in data[0, length) as a whole file: needs no engine.
 *   WQMD_OK                 a Kru file header; *check says what follows it
 *                           (a stream cut short has trailingBytes);
 *   WQMD_ERR_BAD_PARAM      no "WQ" header (check->looksLikeSmf says whether
 *                           it is a Standard MIDI File), a version other than
 *                           3 and 4 (check->version), a null data with a
 *                           length, or a null check.
 * The record is filled in for both answers where check is given. */
WQMD_EXPORT uint32_t WQMD_API WqMDCheckKru(const void* data, uint32_t length, WqMDKruCheck* check);

/* ---- The offline render ----
 *
 * A whole Kru stream synthesized by the embedded synthesizer into audio, as
 * fast as it synthesizes and with no audio device: the host opens a render on
 * the stream's bytes and pulls stereo frames from it until it gives no more.
 * Every MIDI message sounds at its own time in the music, not on a player's
 * tick: at the synthesizer's block nearest to it (64 frames, 1.45 ms at
 * 44.1 kHz), the time taken with the fraction of a millisecond the stream's
 * timing carries.  The frames hold the silence before the first event, the
 * music, a reset of the synthesizer right after the last event (what an
 * output gets at the end of a play), and the ring-out until no voice sounds,
 * at most ringOutMs.  Needs no engine; the same stream and configuration give
 * the same frames on every run, however the host pulls them.  One thread uses
 * a handle at a time. */

typedef struct WqMDRender* WqMDRenderHandle; /* opaque */

/* Let the synthesizer print its own messages (by default they are kept off
 * standard error; the reasons of a failed open come back in problem). */
#define WQMD_RENDER_VERBOSE 0x1u

typedef struct WqMDRenderConfig {
  uint32_t size;          /* sizeof(WqMDRenderConfig); fields beyond it take their defaults */
  uint32_t sampleRate;    /* Hz, 8000 to 96000; 0 for the synthesizer's default (44100) */
  double gain;            /* the synthesizer's gain, 0 to 10; below 0 for its default (0.2) */
  const char* soundFont;  /* the SoundFont file; null or "" for the one the embedded synthesizer
                             plays with (WqMDGetOutputOption "soundfont") */
  uint32_t ringOutMs;     /* the longest ring-out after the music (default 5000) */
  uint32_t flags;         /* 0 or WQMD_RENDER_VERBOSE */
} WqMDRenderConfig;

typedef struct WqMDRenderReport {
  uint32_t size;            /* set by the host: sizeof(WqMDRenderReport) */
  uint32_t sampleRate;      /* of the frames */
  uint32_t events;          /* MIDI messages of the stream */
  uint32_t played;          /* of them played so far */
  uint32_t leadInMs;        /* the time before the first event */
  uint32_t musicMs;         /* the time of the last event */
  uint64_t musicFrames;     /* frames up to the reset after the last event; the ring-out follows */
  uint64_t frames;          /* frames pulled so far */
  uint64_t clippedSamples;  /* samples so far beyond full scale (1.0; an int16 pull holds them at it) */
  double peak;              /* the largest magnitude of a sample so far, 1.0 at full scale */
  uint32_t done;            /* 1 once the ring-out has ended: pulls give no more frames */
  const char* soundFont;    /* the SoundFont file loaded, every link resolved; lives until the close */
} WqMDRenderReport;

/* Opens a render of the Kru stream in stream[0, streamSize) (a whole file,
 * its header first; the bytes are copied).  The stream is decoded once here,
 * so that one the decoder refuses is refused before any audio.
 *   WQMD_OK                 *handleOut is the render;
 *   WQMD_ERR_BAD_PARAM      a null handleOut, stream or config, a rate or gain
 *                           out of range, an unknown flag, or bytes that are
 *                           not a Kru stream;
 *   WQMD_ERR_BAD_SIZE       a streamSize of 0;
 *   WQMD_ERR_NO_OUTPUT      no synthesizer: none in this build, no SoundFont,
 *                           one that does not load, a rate it does not take;
 *   WQMD_ERR_NO_MEMORY;
 *   WQMD_ERR_CORRUPT, WQMD_ERR_BAD_COMPRESSION, a WQLOSSLESS_ status
 *                           a music block the decoder refuses.
 * problem (may be null or of size 0) receives why it failed in a sentence,
 * NUL-terminated and cut to problemSize, "" on success.  *handleOut is null
 * but on success. */
WQMD_EXPORT uint32_t WQMD_API WqMDRenderOpen(WqMDRenderHandle* handleOut, const void* stream, uint32_t streamSize,
                                             const WqMDRenderConfig* config, char* problem, uint32_t problemSize);

/* The next frames, at most maxFrames of interleaved stereo (left first) into
 * frames: float at full scale 1.0, or 16-bit (held at full scale).  Fewer
 * than maxFrames only once the ring-out has ended, 0 after it.  WQMD_OK;
 * WQMD_ERR_NULL_HANDLE; WQMD_ERR_BAD_PARAM for null frames with a count.
 * *framesOut (may be null) is 0 but on success. */
WQMD_EXPORT uint32_t WQMD_API WqMDRenderFloat(WqMDRenderHandle handle, float* frames, uint32_t maxFrames,
                                              uint32_t* framesOut);
WQMD_EXPORT uint32_t WQMD_API WqMDRenderInt16(WqMDRenderHandle handle, int16_t* frames, uint32_t maxFrames,
                                              uint32_t* framesOut);

/* Where the render stands.  report->size is set by the host; no more than
 * that many bytes are written, the whole record cleared first.  WQMD_OK;
 * WQMD_ERR_NULL_HANDLE; WQMD_ERR_BAD_PARAM for a null report. */
WQMD_EXPORT uint32_t WQMD_API WqMDRenderGetReport(WqMDRenderHandle handle, WqMDRenderReport* report);

/* Ends the render and frees it.  WQMD_OK, or WQMD_ERR_NULL_HANDLE. */
WQMD_EXPORT uint32_t WQMD_API WqMDRenderClose(WqMDRenderHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* WQMD_EXT_H */
