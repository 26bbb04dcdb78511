#include "convert/kru_to_mid.h"

#include <algorithm>
#include <cstring>

#include "format/block_walk.h"
#include "format/framing.h"
#include "frame/memory.h"
#include "frame/saturating.h"
#include "store/stream_table.h"
#include "wqlossless.h"
#include "wqmd.h"

namespace wqmd {
namespace {

constexpr uint32_t kMicrosecondsPerMinute = 60000000;

constexpr uint8_t kEndOfTrack[kMidEndOfTrackSize] = {0x00, 0xFF, 0x2F, 0x00};

// Where the file stands while its blocks are converted.  A block's walk
// keeps it in its visitor by value, so that the work of an event runs on
// registers, and hands it back once the block is done.
struct TrackState {
  uint32_t size = 0;    // bytes written; 0 until the header chunk is
  uint32_t events = 0;  // events written since the header chunk
  // The most room asked for, but for the events written in place: each of
  // those asked for the size after it, and the size only grows until a
  // timebase entry starts the file again, so the most room asked for is
  // the larger of this and the size (see Required).
  uint32_t required = 0;
};

uint32_t Required(const TrackState& track) { return std::max(track.required, track.size); }

// Every room check is made in 64 bits, so that a capacity close to 4 GB
// cannot wrap the sum and let a write past it.
bool Fits(uint32_t size, uint64_t more, uint32_t capacity) { return uint64_t{size} + more <= capacity; }

// A room check that the track remembers: the least capacity that passes
// every check of a conversion is the size that conversion needs.
bool Room(TrackState* track, uint32_t from, uint64_t more, uint32_t capacity) {
  const uint64_t demand = uint64_t{from} + more;
  if (demand > track->required) track->required = demand > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(demand);
  return demand <= capacity;
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The header chunk and an empty track chunk header at offset 0, with the
// decoder's current division: whatever was written before is given up.
uint32_t StartFile(const MusicDecoder* decoder, uint8_t* output, uint32_t capacity, TrackState* track) {
  track->required = Required(*track);  // the room the bytes given up asked for stays asked for
  if (!Room(track, 0, kMidHeadersSize, capacity)) return WQMD_ERR_OUTPUT_FULL;
  track->events = 0;  // what was written before is given up
  uint32_t length = 0;
  WriteFileHeader(output, &length, decoder->clock.division);
  WriteTrackHeader(output, length, 0);
  track->size = kMidHeadersSize;
  return WQMD_OK;
}

// A stream whose first tempo or event comes before any timebase entry still
// gets its header chunk, with the decoder's default division; size 0 is the
// one sign that no header has been written yet.
uint32_t EnsureFileStarted(const MusicDecoder* decoder, uint8_t* output, uint32_t capacity, TrackState* track) {
  return track->size == 0 ? StartFile(decoder, output, capacity, track) : WQMD_OK;
}

// A timebase entry starts the file again from its header; a tempo entry
// becomes a tempo event.  The decoder's clock has taken either already.
uint32_t ConvertHeaderEntry(const MusicDecoder* decoder, uint8_t id, uint32_t value, uint8_t* output, uint32_t capacity,
                            TrackState* track) {
  if (id == kEntryDivision) return StartFile(decoder, output, capacity, track);
  if (id != kEntryTempo || value == 0) return WQMD_OK;
  uint32_t status = EnsureFileStarted(decoder, output, capacity, track);
  if (status != WQMD_OK) return status;
  if (!Room(track, track->size, kMidTempoReserve, capacity)) return WQMD_ERR_OUTPUT_FULL;
  // 1 to 3 beats per minute would need more than the three tempo bytes:
  // they are written as the slowest tempo the event can carry.
  uint32_t microseconds = kMicrosecondsPerMinute / value;
  if (microseconds > kMidLargestTempo) microseconds = kMidLargestTempo;
  const uint8_t delta = 0x00;
  const uint8_t body[kMidTempoEventSize - 1] = {0xFF,
                                                0x51,
                                                0x03,
                                                static_cast<uint8_t>(microseconds >> 16),
                                                static_cast<uint8_t>(microseconds >> 8),
                                                static_cast<uint8_t>(microseconds)};
  AppendBytes(output, &track->size, &delta, 1, body, sizeof body);
  return WQMD_OK;
}

// A variable-length quantity at out; its length.  Most deltas of a track
// are below 128 and take the one-byte way.
inline uint32_t PutVarLen(uint32_t value, uint8_t* out) {
  if (value < 0x80) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  uint32_t count = 0;
  WriteVarLen(value, out, &count);
  return count;
}

// The standard length of a channel message by the status byte's high
// nibble: 3 for 8x to Bx and Ex, 2 for Cx and Dx, and 0 for what is no
// channel status.
constexpr uint8_t kChannelMessageLengths[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 0};

uint32_t ChannelMessageLength(uint8_t status) { return kChannelMessageLengths[status >> 4]; }

// The bytes of one event in the track that is not a channel message with
// a delta a track delta holds: a delta longer than a track delta can hold
// goes first as steps of the longest one, each carried by an empty text
// event; F0 and its data bytes become a system exclusive event; anything
// else (a real-time byte, a channel message with too few or too many data
// bytes) an escape event, which carries its bytes unchanged.  Kept out of
// line, so that the common case inlines into the walk of a block.
[[gnu::noinline]] uint32_t RareEventBytes(uint32_t ticks, const uint8_t* message, uint32_t messageLength,
                                          uint8_t* out) {
  static constexpr uint8_t kEmptyText[3] = {0xFF, 0x01, 0x00};
  uint32_t size = 0;
  while (ticks > kMidLongestDelta) {
    size += PutVarLen(kMidLongestDelta, out + size);
    std::memcpy(out + size, kEmptyText, sizeof kEmptyText);
    size += sizeof kEmptyText;
    ticks -= kMidLongestDelta;
  }
  size += PutVarLen(ticks, out + size);

  const uint8_t status = message[0];
  if (messageLength == ChannelMessageLength(status)) {
    out[size] = status;
    out[size + 1] = message[1];
    if (messageLength == 3) out[size + 2] = message[2];
    return size + messageLength;
  }
  if (status == 0xF0) {
    out[size++] = 0xF0;
    size += PutVarLen(messageLength, out + size);  // the data bytes and the closing F7
    std::memcpy(out + size, message + 1, messageLength - 1);
    size += messageLength - 1;
    out[size++] = 0xF7;
    return size;
  }
  out[size++] = 0xF7;
  size += PutVarLen(messageLength, out + size);
  std::memcpy(out + size, message, messageLength);
  return size + messageLength;
}

// The bytes of one event in the track, at most kMidEventBytesMax.  A channel
// message with its standard data bytes is written as it stands, byte by
// byte (a call to copy two or three bytes costs more than the copy); the
// rest as RareEventBytes says.
inline uint32_t EventBytes(uint32_t ticks, const uint8_t* message, uint32_t messageLength, uint8_t* out) {
  if (ticks > kMidLongestDelta || messageLength != ChannelMessageLength(message[0])) {
    return RareEventBytes(ticks, message, messageLength, out);
  }
  const uint32_t size = PutVarLen(ticks, out);
  out[size] = message[0];
  out[size + 1] = message[1];
  if (messageLength == 3) out[size + 2] = message[2];
  return size + messageLength;
}

// An event where the file is not started yet or the room may run short:
// with room for the largest event it is written in place; near the end of
// the room it is made aside first, so that none is written in part.
// Its fields come by value, so that the walk's item stays in registers.
[[gnu::noinline]] uint32_t ConvertEventChecked(const MusicDecoder* decoder, uint32_t ticks, const uint8_t* message,
                                               uint32_t messageLength, uint8_t* output, uint32_t capacity,
                                               TrackState* track) {
  const uint32_t status = EnsureFileStarted(decoder, output, capacity, track);
  if (status != WQMD_OK) return status;
  ++track->events;
  if (Fits(track->size, kMidEventBytesMax, capacity)) {
    track->size += EventBytes(ticks, message, messageLength, output + track->size);
    return WQMD_OK;
  }
  uint8_t bytes[kMidEventBytesMax];
  const uint32_t length = EventBytes(ticks, message, messageLength, bytes);
  if (!Room(track, track->size, length, capacity)) return WQMD_ERR_OUTPUT_FULL;
  AppendBytes(output, &track->size, bytes, length, nullptr, 0);
  return WQMD_OK;
}

// What the conversion does with each item of a block's walk.  Events go
// out in the order parsed, each with all its bytes: once the file is
// started and while there is room for the largest event, in place at once;
// else as ConvertEventChecked says.
struct ConvertItems {
  static constexpr bool kNeedsMessage = false;  // read where it is stored
  const MusicDecoder* decoder;
  uint8_t* output;
  uint32_t capacity;
  TrackState track;
  ConvertTally* tally;
  // A size s is started (s > 0) and leaves room for the largest event
  // (s + kMidEventBytesMax <= capacity) where s - 1 < roomyBelow.
  uint32_t roomyBelow = capacity >= kMidEventBytesMax ? capacity - kMidEventBytesMax : 0;
  uint32_t status = WQMD_OK;
  // Events written at once, not yet in the track's count: a counter of its
  // own, so that the compiler keeps it and the size in two plain registers.
  uint32_t placed = 0;

  // The track with every event counted.
  TrackState Track() const { return {track.size, track.events + placed, track.required}; }

  // The slow ways work on a copy, so that the track held here stays in
  // registers across the walk.
  template <typename Step>
  uint32_t OnCopy(Step step) {
    TrackState copy = Track();
    const uint32_t result = step(&copy);
    track = copy;
    placed = 0;
    return result;
  }

  WalkStep operator()(const BlockItem& item) {
    if (item.kind == BlockItemKind::kEvent) [[likely]] {
      if (track.size - 1 < roomyBelow) {
        track.size += EventBytes(item.ticks, item.messageAt, item.messageLength, output + track.size);
        ++placed;
        return WalkStep::kNext;
      }
      const uint32_t ticks = item.ticks;
      const uint8_t* message = item.messageAt;
      const uint32_t length = item.messageLength;
      status = OnCopy([&](TrackState* t) {
        return ConvertEventChecked(decoder, ticks, message, length, output, capacity, t);
      });
      return status == WQMD_OK ? WalkStep::kNext : WalkStep::kStop;
    }
    switch (item.kind) {
      case BlockItemKind::kHeaderEntry:
        status = OnCopy([&, id = item.entryId, value = item.entryValue](TrackState* t) {
          return ConvertHeaderEntry(decoder, id, value, output, capacity, t);
        });
        break;
      case BlockItemKind::kBrokenEvent:
        // An event that does not parse ends its sub-block only; the record
        // walk notes where.
        ++tally->damagedSubBlocks;
        return WalkStep::kPassSubBlock;
      case BlockItemKind::kEnd:
        // Ends this block only; a later music record is converted all the same.
        return WalkStep::kStop;
      case BlockItemKind::kEvent:
        break;
    }
    return status == WQMD_OK ? WalkStep::kNext : WalkStep::kStop;
  }
};

// One music block, appended at the track's size.  WQMD_OK once the block's
// data is used up or its end-of-music sub-block is reached;
// WQMD_ERR_OUTPUT_FULL when the next bytes would pass the capacity (nothing
// of them is written); otherwise the decoder's refusal.
uint32_t ConvertBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint8_t* output,
                      uint32_t capacity, TrackState* track, ConvertTally* tally) {
  // Every music record is loaded: the conversion walks the records itself
  // and does not wait for the decoder to ask for the next one.
  uint32_t status = DecoderLoadBlock(decoder, block, blockLength);
  if (status != WQMD_OK) return status;
  ConvertItems convert{decoder, output, capacity, *track, tally};
  status = WalkBlock(decoder, convert);
  *track = convert.Track();
  if (status == WQMD_ST_NEED_BLOCK) return WQMD_OK;
  return status != WQMD_OK ? status : convert.status;
}

}  // namespace

uint32_t EstimateMidSize(uint32_t streamSize, uint32_t* sizeOut) {
  if (streamSize == 0) return WQMD_ERR_BAD_SIZE;
  const uint64_t estimate = uint64_t{streamSize} * 3;
  if (sizeOut != nullptr) *sizeOut = SaturateToU32(estimate);
  return WQMD_OK;
}

uint32_t KruToMidHostStatus(uint32_t status) {
  switch (status) {
    case WQMD_OK:
    case WQMD_ERR_BUSY:
    case WQMD_ERR_RECORD_TOO_BIG:
    case WQMD_ERR_BAD_PARAM:
      return status;
    default:
      return WQMD_ERR_NO_MEMORY;
  }
}

uint32_t ConvertStream(StreamTable* streams, const WorkBuffer& work, const uint8_t* stream, uint32_t streamSize,
                       uint8_t* output, uint32_t capacity, uint32_t* outputSize, ConvertTally* tally) {
  // A conversion uses up one stream identifier, as it always has, though it
  // opens no stream.
  if (!StreamUseId(streams)) return WQMD_ERR_NO_MEMORY;

  auto* workArea = static_cast<uint8_t*>(TrackedAlloc(streams->memory, kDecoderWorkAreaSize));
  if (workArea == nullptr) return WQMD_ERR_NO_MEMORY;
  MusicDecoder decoder;
  DecoderInit(&decoder, workArea);
  uint32_t cause = WQMD_OK;
  ConvertRecords(&decoder, work.data, work.size, stream, streamSize, output, capacity, outputSize, &cause, tally);
  DecoderDestroy(&decoder);
  TrackedFree(streams->memory, workArea);
  return cause;
}

uint32_t ConvertRecords(MusicDecoder* decoder, uint8_t* workBuffer, uint32_t workBufferSize, const uint8_t* stream,
                        uint32_t streamSize, uint8_t* output, uint32_t capacity, uint32_t* outputSize,
                        uint32_t* causeOut, ConvertTally* tallyOut) {
  ConvertTally own;
  ConvertTally* tally = tallyOut != nullptr ? tallyOut : &own;
  const bool salvage = tally->salvage;
  *tally = ConvertTally{};
  tally->salvage = salvage;
  // The write position is kept here and handed out on every way out, so
  // that the walk also runs for a caller that passed no size variable.
  TrackState track;
  auto finish = [&](uint32_t cause) {
    tally->events = track.events;
    tally->required = Required(track);
    if (outputSize != nullptr) *outputSize = track.size;
    if (causeOut != nullptr) *causeOut = cause;
    return KruToMidHostStatus(cause);
  };
  RecordCursor cursor;
  CursorInit(&cursor, stream, streamSize, 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  bool ended = false;  // an end record was reached
  // Once the decoder refuses a block, the records after it are only counted.
  for (;;) {
    const uint32_t start = std::max(CursorConsumed(&cursor), kFileHeaderSize);
    if (CursorNextRecord(&cursor, &payload, &type, &length) != 0) break;
    if (tally->refusal != 0) {
      if (type == WQMD_REC_MUSIC) ++tally->skippedRecords;
      if (type == WQMD_REC_END) {
        ended = true;
        break;
      }
      continue;
    }
    if (type == WQMD_REC_END) {
      ended = true;
      break;
    }
    if (type != WQMD_REC_MUSIC) continue;
    if (length > workBufferSize) return finish(WQMD_ERR_RECORD_TOO_BIG);
    if (length != 0) std::memcpy(workBuffer, payload, length);
    const uint32_t brokenBefore = tally->damagedSubBlocks;
    const uint32_t status = ConvertBlock(decoder, workBuffer, length, output, capacity, &track, tally);
    if (tally->damagedSubBlocks != brokenBefore) tally->NoteDamage(start);
    if (status == WQMD_ERR_OUTPUT_FULL) return finish(status);
    if (status != WQMD_OK) {
      // What the decoder refuses ends the music here: the decoder's state
      // after a refused block cannot be trusted for the next one.
      tally->refusal = status;
      ++tally->skippedRecords;
      tally->NoteDamage(start);
    }
    if (track.size > capacity) return finish(WQMD_ERR_OUTPUT_FULL);
  }
  if (!ended && CursorConsumed(&cursor) < streamSize) {
    tally->cutBytes = streamSize - CursorConsumed(&cursor);
    tally->NoteDamage(std::min(CursorConsumed(&cursor), streamSize));
  }
  // Without salvage the refusal stands, the file left unfinished.
  if (tally->refusal != WQMD_OK && !salvage) return finish(tally->refusal);

  // No music at all, or music without a tempo or an event: the file still
  // gets its header chunk, so that what is written is always a valid file.
  if (track.size == 0) {
    const uint32_t status = StartFile(decoder, output, capacity, &track);
    if (status != WQMD_OK) return finish(status);
  }
  if (!Room(&track, track.size, kMidEndOfTrackSize, capacity)) return finish(WQMD_ERR_OUTPUT_FULL);
  std::memcpy(output + track.size, kEndOfTrack, kMidEndOfTrackSize);
  WriteTrackHeader(output, kMidFileHeaderSize, track.size + kMidEndOfTrackSize - kMidHeadersSize);
  track.size += kMidEndOfTrackSize;
  return finish(WQMD_OK);
}

void WriteFileHeader(uint8_t* output, uint32_t* lengthOut, uint32_t division) {
  static constexpr uint8_t kHeader[12] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(output, kHeader, sizeof kHeader);
  output[12] = static_cast<uint8_t>(division >> 8);
  output[13] = static_cast<uint8_t>(division);
  *lengthOut = kMidFileHeaderSize;
}

void WriteTrackHeader(uint8_t* output, uint32_t offset, uint32_t trackLength) {
  std::memcpy(output + offset, "MTrk", 4);
  PutBigEndian32(output + offset + 4, trackLength);
}

void AppendBytes(uint8_t* output, uint32_t* size, const uint8_t* prefix, uint32_t prefixLength, const uint8_t* body,
                 uint32_t bodyLength) {
  uint8_t* at = output + *size;
  if (prefixLength != 0) std::memcpy(at, prefix, prefixLength);
  if (bodyLength != 0) std::memcpy(at + prefixLength, body, bodyLength);
  *size += prefixLength + bodyLength;
}

void WriteVarLen(uint32_t value, uint8_t* bytesOut, uint32_t* countOut) {
  uint8_t groups[kVarLenMaxBytes];
  uint32_t count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t group = groups[count - 1 - i];
    bytesOut[i] = i + 1 < count ? static_cast<uint8_t>(group | 0x80) : group;
  }
  *countOut = count;
}

}  // namespace wqmd
