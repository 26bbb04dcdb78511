// The Kru stream writer: a Standard MIDI File in, a Kru stream out.
//
// Layout of the stream written:
//   - the 8-byte file header: "WQ", version 3, five zero bytes;
//   - music records (type 62, long form), each holding one music block of at
//     most 7000 bytes of sub-block data, compressed by default (the marker
//     0x00 0x04 0x02 0x00, then the codec's output: its music method where
//     that is smaller, or zstd frames only on request) or plain on request;
//   - in the first block, first of all, a header sub-block with the timebase
//     (id 2) and the tempo (id 3);
//   - event sub-blocks of at most 256 bytes (kind byte included), each event
//     a delta in 7-bit groups and the message with its own status byte;
//   - after the last event an end-of-music sub-block (kind 3), and after the
//     last music record an end record (type 11, short form).
// Sub-blocks never straddle two blocks.  Meta events, escape events and
// SysEx of more than 9 data bytes cannot be carried by a Kru message and are
// dropped and counted; every channel message, and every SysEx message of up
// to 9 data bytes (as F0 and its data), is carried unchanged, in the merged
// order of the file's tracks.
//
// Timing.  Kru ticks are the file's ticks (tick scale 1); the tempo entries
// are whole numbers, so the writer runs the decoder's exact integer
// arithmetic (the millisecond conversion with its carried remainder, the
// rescaling of the remainder on every header entry) alongside the file's
// exact times, and beside it the time of the Standard MIDI File that the
// stream converts to (the stream's ticks and timebase, 60000000 / tempo
// whole microseconds per quarter note, which fall behind the decoder by up
// to a microsecond a beat).  It picks the tempo of each delta that is not 0,
// changing it by a header sub-block with one tempo entry between two event
// sub-blocks (see ChooseTempo):
//   - the decoder's exact time is kept 0.05 to 0.95 ms after the file's, so
//     that the whole milliseconds it plays at (rounded down) lie within 1 ms;
//     once the converted file lags it by more than 1 ms, the band narrows to
//     what keeps the converted file within 1 ms as well;
//   - near a whole tempo it stays on that one and takes back the slow drift
//     by one-delta detours to a neighbour;
//   - otherwise it rides the drift of one neighbour across the band and then
//     takes the other, the longest run without a change;
//   - a few steps of look-ahead let a long delta be timed from the edge of
//     what the events before it allow.
// How fine the tempo steps are depends on the timebase.  By default
// (KruTimebase::kAuto) the writer keeps the file's division as the timebase,
// which gives back the file's ticks, division and tempos when the stream is
// converted again, wherever both clocks then hold within 1 ms; failing that
// it takes the largest whole part of the division (a half, a third, ...)
// that holds them, whose tempo entries step more finely, and as a last
// resort the fine timebase.  With KruTimebase::kFine the timebase D is a few
// ticks, as small as the file's fastest tempo allows, and the tempo counts
// beats of D ticks, 60e6 x division / (D x microseconds per quarter), a
// number in the thousands: steps of 1/12000 or finer, and every event plays
// within 1 ms of its time in the file whatever its delta and however long
// the file; but its conversion has beats of a few ticks at thousands of
// beats per minute, and the whole microseconds of those tempos drift.
// KruTimebase::kFile keeps the file's division whatever the error; the
// report's worst errors say how near each clock comes.
//
// The end.  A file's longest track may end after its last channel message
// (a final rest); the writer then adds a silent message (note-on of key 0 at
// velocity 0 on channel 0) at that tick, so that the stream's playing time,
// its repeats and its conversion keep the file's whole length.
//
// Time-code files (division in frames x ticks per frame) are written with the
// timebase set to their ticks per second and a tempo of 60, which is exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/writer/smf_reader.h"

namespace wqmd {

inline constexpr uint32_t kWriterBlockDataLimit = 7000;
inline constexpr uint32_t kWriterSubBlockLimit = 256;

enum class KruTimebase : uint32_t {
  // The file's division: a conversion back gives the file's ticks at the
  // file's timebase; tempo steps of one beat per minute, so a long delta at a
  // fractional tempo may play a few milliseconds off.
  kFile = 0,
  // A timebase as small as the file's tempos allow, so that the tempo entries
  // count in steps of 1/12000 or finer: every event within 1 ms whatever its
  // delta; the ticks stay the file's, the timebase does not.  Timed for the
  // player alone.
  kFine,
  // The file's timebase where it times every event within 1 ms on both
  // clocks, else the largest part of it that does, else the fine one.
  kAuto,
};

struct KruWriterOptions {
  bool compressed = true;
  // Compressed blocks as zstd frames only, byte for byte as they were
  // written before the codec's music method.
  bool zstdOnly = false;
  // Write a stream that misses the 1 ms promise on either clock all the same
  // (KruWriteToBuffer refuses it otherwise).
  bool inexact = false;
  KruTimebase timebase = KruTimebase::kAuto;
};

struct KruWriterReport {
  uint32_t events = 0;        // channel messages and short SysEx written
  uint32_t droppedMeta = 0;   // meta events dropped (tempo events included: they become header entries)
  uint32_t droppedSysEx = 0;  // longer SysEx and escape events dropped
  uint32_t blocks = 0;        // music records written
  uint32_t tempoEntries = 0;  // tempo header entries, the first one included
  uint32_t division = 0;      // the timebase written
  uint32_t tickScale = 1;     // Kru ticks per file tick
  uint64_t durationMs = 0;    // playing time as the decoder computes it
  uint64_t worstErrorUs = 0;  // largest |decoded time - file time| of any event
  uint64_t worstSmfErrorUs = 0;  // the same for the Standard MIDI File that the stream converts to
  uint64_t worstEvent = 0;    // the index (from 0, the end's silent message counted) of the event of the largest error on either clock
  uint64_t worstAtUs = 0;     // that event's time in the file, in microseconds
  bool endPause = false;      // a silent message holds the end of the longest track
  uint64_t subBlockBytes = 0; // sub-block data before compression

  uint64_t WorstUs() const { return worstErrorUs > worstSmfErrorUs ? worstErrorUs : worstSmfErrorUs; }
};

enum class KruWriteStatus : uint32_t {
  kOk = 0,
  kBadSmf,        // the file could not be read (see the SmfStatus)
  kCodecFailed,   // the lossless codec refused a block
  kDeltaTooLong,  // two successive events lie more than 2^32 - 1 ticks apart
};

// Writes the stream of an SMF already read.  out is replaced; report, when
// given, is filled in.
KruWriteStatus KruWrite(const SmfFile& smf, const KruWriterOptions& options, std::vector<uint8_t>* out,
                        KruWriterReport* report);

// Reads the SMF bytes and writes their stream; smfStatus, when given, gets
// the reader's status.
KruWriteStatus KruWriteFromSmf(const uint8_t* data, size_t size, const KruWriterOptions& options,
                               std::vector<uint8_t>* out, KruWriterReport* report, SmfStatus* smfStatus = nullptr);

}  // namespace wqmd
