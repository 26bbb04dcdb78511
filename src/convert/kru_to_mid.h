// Kru-to-MIDI conversion: a whole Kru stream held by the host becomes a
// Standard MIDI File of format 0 with one track, written in place into the
// host's buffer.  The conversion has a decoder and work area of its own, and
// is refused while a play holds the player's reader (the engine's KruToMid).
#pragma once

#include <cstdint>

#include "format/decoder.h"

namespace wqmd {

struct StreamTable;
struct WorkBuffer;

inline constexpr uint32_t kMidFileHeaderSize = 14;   // "MThd", length 6, format, tracks, division
inline constexpr uint32_t kMidHeadersSize = 22;      // the file header and the "MTrk" chunk header
inline constexpr uint32_t kMidTrackLengthOffset = 18;
inline constexpr uint32_t kMidEndOfTrackSize = 4;
inline constexpr uint32_t kMidTempoEventSize = 7;
inline constexpr uint32_t kMidTempoReserve = 8;      // room asked for before a tempo event is written
inline constexpr uint32_t kMidLargestTempo = 0xFFFFFF;
inline constexpr uint32_t kVarLenMaxBytes = 5;
inline constexpr uint32_t kEventMessageMax = 10;
inline constexpr uint32_t kMidLongestDelta = 0x0FFFFFFF;  // the most a track delta holds (4 bytes)
// One event at its largest: 16 steps of the longest delta with an empty text
// event each, a 4-byte delta, and an escape or system exclusive event of a
// 10-byte message (F7, count, 10 bytes; or F0, count, 9 bytes, F7).
inline constexpr uint32_t kMidEventBytesMax = 16 * (4 + 3) + 4 + 2 + kEventMessageMax;

// What a conversion learns beside the file, for hosts that must tell a whole
// stream from a damaged one and need the exact room the file takes.
struct ConvertTally {
  // In: a music block that the decoder refuses ends the music (the file is
  // finished with what came before it) instead of failing the conversion.
  bool salvage = false;
  // The least capacity with which the conversion runs as it ran: every room
  // check asked for at most this much (the 8 bytes before each tempo event
  // included).  Meaningful after WQMD_OK.
  uint32_t required = 0;
  uint32_t events = 0;            // events written
  uint32_t damagedSubBlocks = 0;  // event sub-blocks whose rest was passed over at an event that does not parse
  uint32_t skippedRecords = 0;    // music records not converted (salvage: from the first one refused on)
  uint32_t cutBytes = 0;          // bytes at the end that are no whole record
  uint32_t firstDamageOffset = UINT32_MAX;  // stream offset of the first damaged or incomplete record
  uint32_t refusal = 0;           // the decoder's status for the block it refused (salvage), else 0

  bool Damaged() const { return firstDamageOffset != UINT32_MAX; }
  void NoteDamage(uint32_t offset) {
    if (offset < firstDamageOffset) firstDamageOffset = offset;
  }
};

// The size to offer to the conversion: three times the stream size, held at
// the largest 32-bit value for streams above 1.4 GB.  WQMD_ERR_BAD_SIZE for
// a stream size of 0 (sizeOut untouched); sizeOut is written only when given.
uint32_t EstimateMidSize(uint32_t streamSize, uint32_t* sizeOut);

// The whole conversion as WqMDKruToMid runs it, on arguments already
// checked, with a decoder and work area of its own, but with the cause of a
// refusal kept, so that a caller can tell a buffer that was too small from a
// stream that cannot be converted:
//   WQMD_OK                   the output holds the file, *outputSize its length;
//   WQMD_ERR_OUTPUT_FULL      the file did not fit into the capacity: grow and retry;
//   WQMD_ERR_RECORD_TOO_BIG   a music payload is longer than the work buffer;
//   WQMD_ERR_NO_MEMORY        no stream identifier left, or the work area
//                             could not be had;
//   anything else             the refusal of a music block by the decoder
//                             (WQMD_ERR_CORRUPT, WQMD_ERR_BAD_COMPRESSION,
//                             WQMD_ST_NEED_BLOCK, a lossless status).
// outputSize may be null; when given it keeps the caller's value until the
// conversion has started and then holds the bytes written.
// tally, when given, is filled in (its salvage read first).
uint32_t ConvertStream(StreamTable* streams, const WorkBuffer& work, const uint8_t* stream, uint32_t streamSize,
                       uint8_t* output, uint32_t capacity, uint32_t* outputSize, ConvertTally* tally = nullptr);

// The least capacity with which ConvertStream, refused with
// WQMD_ERR_OUTPUT_FULL at a capacity of `tried`, succeeds (the tally's
// required), found by converting into growing buffers of the library's own;
// 0 when it cannot be learnt (memory, above 4 GB, or a refusal with more
// room).  tally, when given, holds that last conversion's tally (its salvage
// read first); statusOut, when given, its status (WQMD_ERR_OUTPUT_FULL where
// the memory ran out).
uint32_t KruToMidNeeded(StreamTable* streams, const WorkBuffer& work, const uint8_t* stream, uint32_t streamSize,
                        uint32_t tried, ConvertTally* tally = nullptr, uint32_t* statusOut = nullptr);

// The host's answer after a conversion into its buffer that returned status
// (KruToMid's cause) with the tally given: for WQMD_ERR_OUTPUT_FULL the exact
// size needed goes to *neededOut (0 where it cannot be learnt; 0 for every
// other answer), the tally then being that of the whole conversion, and a
// stream that more room would not help is refused for its own cause; with
// refuseDamage a damaged stream answers WQMD_ERR_CORRUPT (or the decoder's
// refusal of a block) and *outputSize becomes 0.  Either pointer may be null.
uint32_t SettleConversion(uint32_t status, StreamTable* streams, const WorkBuffer& work, const uint8_t* stream,
                          uint32_t streamSize, uint32_t capacity, bool refuseDamage, ConvertTally* tally,
                          uint32_t* outputSize, uint32_t* neededOut);

// The status WqMDKruToMid hands the host for a status of KruToMid: every
// refusal but WQMD_ERR_BUSY, WQMD_ERR_RECORD_TOO_BIG and WQMD_ERR_BAD_PARAM
// becomes WQMD_ERR_NO_MEMORY.
uint32_t KruToMidHostStatus(uint32_t status);

// The record walk over a whole stream with a decoder of the caller's (it
// carries division, tempo and the compressed form from one music record to
// the next); each music payload is copied into the work buffer first.
// Returns the host's status; causeOut, when given, receives the status
// behind a WQMD_ERR_NO_MEMORY (see KruToMid); tally, when given, is filled in.
uint32_t ConvertRecords(MusicDecoder* decoder, uint8_t* workBuffer, uint32_t workBufferSize, const uint8_t* stream,
                        uint32_t streamSize, uint8_t* output, uint32_t capacity, uint32_t* outputSize,
                        uint32_t* causeOut = nullptr, ConvertTally* tally = nullptr);

// Bytes 0 to 13 of the file: "MThd", length 6, format 0, one track, the
// division high byte first.  *lengthOut becomes 14.
void WriteFileHeader(uint8_t* output, uint32_t* lengthOut, uint32_t division);
// "MTrk" and the 4-byte track length at the offset.
void WriteTrackHeader(uint8_t* output, uint32_t offset, uint32_t trackLength);
// The prefix and then the body at *size; *size grows by both lengths.
void AppendBytes(uint8_t* output, uint32_t* size, const uint8_t* prefix, uint32_t prefixLength, const uint8_t* body,
                 uint32_t bodyLength);
// A variable-length quantity, most significant 7-bit group first: 1 to 5
// bytes into bytesOut, which holds at least kVarLenMaxBytes.
void WriteVarLen(uint32_t value, uint8_t* bytesOut, uint32_t* countOut);

}  // namespace wqmd
