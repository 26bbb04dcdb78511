/*
 * wqmd extensions: what a host needs beside the interface of wqmd.h, in a
 * header of its own so that wqmd.h stays the library's original contract.
 *
 *   - status texts and names;
 *   - the Kru writer (a Standard MIDI File in, a Kru stream out), in memory;
 *   - the conversion to a Standard MIDI File with the cause of a refusal kept;
 *   - the choice of the MIDI output that the mapper stands for;
 *   - a check of a whole Kru file: its header, its records, its last record.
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

typedef struct WqMDWriteReport {
  uint32_t events;        /* channel messages and short SysEx written */
  uint32_t droppedMeta;   /* meta events dropped, tempo events included */
  uint32_t droppedSysEx;  /* longer SysEx and escape events dropped */
  uint32_t blocks;        /* music records written */
  uint32_t tempoEntries;  /* tempo header entries, the first one included */
  uint32_t timebase;      /* the timebase written: the file's division, or a finer one that times every event */
  uint32_t durationMs;    /* playing time as a player computes it (held at 0xFFFFFFFF) */
  uint32_t worstErrorUs;  /* largest distance of any event from its time in the file, in microseconds (held) */
  const char* problem;    /* why the file was refused, in a sentence; "" when it was not; never null */
} WqMDWriteReport;

/* A capacity that the stream written from any SMF of smfLength bytes fits
 * into (held at 0xFFFFFFFF). */
WQMD_EXPORT uint32_t WQMD_API WqMDMidToKruBound(uint32_t smfLength);

/* Writes the Kru stream of the SMF in smf[0, smfLength) into out[0,
 * capacity).  flags: 0, or WQMD_WRITE_PLAIN.  Needs no engine.
 *   WQMD_OK                  out holds the stream; *written its size;
 *   WQMD_ERR_OUTPUT_FULL     the stream is larger than capacity: nothing is
 *                            written to out, *written is the size it needs
 *                            (out may be null with capacity 0 to ask);
 *   WQMD_ERR_BAD_PARAM       the bytes are not a readable SMF, or two events
 *                            lie further apart than a Kru delta can say
 *                            (report->problem says which), or a null smf or
 *                            out with a size, or an unknown flag;
 *   WQMD_ERR_BAD_COMPRESSION the block codec refused a block;
 *   WQMD_ERR_RECORD_TOO_BIG  the stream would be 4 GB or more;
 *   WQMD_ERR_NO_MEMORY       the stream could not be built in memory.
 * written and report may be null; *written is 0 on the other refusals.  The
 * report is written for every answer: its counts are 0 where the file or the
 * arguments were refused, and its problem is "" for a refusal of the
 * arguments. */
WQMD_EXPORT uint32_t WQMD_API WqMDMidToKru(const void* smf, uint32_t smfLength, uint32_t flags, void* out,
                                           uint32_t capacity, uint32_t* written, WqMDWriteReport* report);

/* ---- The conversion to a Standard MIDI File, with its cause ----
 *
 * What WqMDKruToMid does, with every refusal its own status, so that a host
 * grows its buffer only when that helps:
 *   WQMD_OK                  output holds the file, *outputSize its length;
 *   WQMD_ERR_OUTPUT_FULL     only for want of room; *neededOut is the size
 *                            that the file needs where it could be learnt,
 *                            else 0 (grow and retry then);
 *   WQMD_ERR_NOT_STARTED     the library is not started;
 *   WQMD_ERR_BAD_PARAM       a null stream, or a null output with a capacity;
 *   WQMD_ERR_BAD_SIZE        a stream size of 0;
 *   WQMD_ERR_BUSY            a play holds the reader that the conversion uses;
 *   WQMD_ERR_RECORD_TOO_BIG  a music record is larger than the work area;
 *   WQMD_ERR_NO_MEMORY       the library's own memory ran out;
 *   WQMD_ERR_CORRUPT, WQMD_ERR_BAD_COMPRESSION, WQMD_ST_NEED_BLOCK, a
 *   WQLOSSLESS_ status       a music block the decoder refuses.
 * outputSize and neededOut may be null; *neededOut is 0 but for
 * WQMD_ERR_OUTPUT_FULL. */
WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidEx(const void* stream, uint32_t streamSize, void* output,
                                             uint32_t capacity, uint32_t* outputSize, uint32_t* neededOut);

/* ---- The MIDI output ----
 *
 * The library plays on the output that the MIDI mapper stands for.  Where the
 * host chooses nothing, the environment chooses (WQMD_MIDI_OUT,
 * WQMD_SOUNDFONT, WQMD_AUDIO_DRIVER, ALSA_OUTPUT_PORTS) and then the back
 * end's own rule: the embedded synthesizer when a SoundFont and an audio
 * device are there, else the first sequencer port that is a synthesizer,
 * else the first JACK MIDI port that is a synthesizer.  A
 * back end whose mapper is the system's own (Windows) takes no choice. */

/* Chooses the mapper's output, in the words of WQMD_MIDI_OUT: "synth",
 * "alsa:CLIENT:PORT" (an address as aplaymidi takes it), "jack" (the first
 * MIDI input port of the JACK server that is a synthesizer, else the first),
 * "jack:CLIENT:PORT" (a JACK port by its full name), "none", "record"
 * (the recording sink, for tests).  NULL or "" gives the choice back to the
 * environment.  The player takes the new output at once.
 *   WQMD_OK; WQMD_ERR_BAD_PARAM for other words or where the back end takes
 *   no choice; WQMD_ERR_BUSY while a play or a device hold uses the output
 *   (nothing changes then).  Without a started library the choice holds from
 *   the next start. */
WQMD_EXPORT uint32_t WQMD_API WqMDSelectOutput(const char* choice);

/* Sets an option of the outputs: "soundfont" (the SoundFont file of the
 * embedded synthesizer) or "audio-driver" (FluidSynth's audio driver: alsa,
 * pulseaudio, jack, ...).  A null or empty value forgets it.  Takes effect
 * when the output opens next.  WQMD_OK, or WQMD_ERR_BAD_PARAM for another
 * key or where the back end has no such option. */
WQMD_EXPORT uint32_t WQMD_API WqMDSetOutputOption(const char* key, const char* value);

/* What an option of the outputs holds now, each text NUL-terminated and cut
 * to its buffer's size (either buffer may be null or of size 0):
 *   "soundfont"     the SoundFont file the embedded synthesizer would load
 *                   ("" for none); reason says where it came from, or what
 *                   was looked for;
 *   "audio-driver"  the audio driver named ("" for the automatic choice);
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

#ifdef __cplusplus
}
#endif

#endif /* WQMD_EXT_H */
