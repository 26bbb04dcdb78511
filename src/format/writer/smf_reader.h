// Standard MIDI File reader for the Kru stream writer.
//
// Reads formats 0 and 1 (format 2 holds independent sequences and has no one
// time line, so it is refused) and merges the tracks into one list of channel
// messages in time order: by tick, then track, then position in the track,
// so that events at the same tick keep the order a sequencer plays them in.
// Running status is honoured (meta and SysEx events do not cancel it, as
// most readers and many files expect).  A complete SysEx message of up to 9
// data bytes (F0, the data, F7: GM System On, GS and XG resets) is kept as an
// event of F0 and its data, without the F7, which is what a Kru message
// holds; longer or split SysEx, escape events and meta events are skipped and
// counted; tempo events are kept in a tempo map of their own (one of 0
// microseconds per quarter note, which would stop time, is refused).
//
// Every read is bounds-checked against the input: a chunk length that runs
// past the file, a variable-length number that is cut off or longer than
// four bytes, running status with no status before it, a data byte with bit
// 7 set or an undefined status byte are errors with a status of their own.
//
// Times are kept exact: each event carries timeNum, its time in units of
// 1 / timeDen microseconds (timeDen is the division for files timed in ticks
// per quarter note, frames x ticks per frame for time-code files), so that
// the playing time is exact integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wqmd {

enum class SmfStatus : uint32_t {
  kOk = 0,
  kNotSmf,              // no "MThd" header chunk of at least 6 bytes
  kBadChunkLength,      // a chunk runs past the end of the file
  kMissingTracks,       // fewer "MTrk" chunks than the header declares
  kTruncatedEvent,      // an event or its length runs past its track
  kBadVarLen,           // a variable-length number longer than 4 bytes
  kRunningStatusWithoutStatus,
  kBadDataByte,         // a data byte with bit 7 set in a channel message
  kBadStatusByte,       // 0xF1..0xF6, 0xF8..0xFE inside a track
  kUnsupportedFormat,   // format 2, or a division of 0
  kTooLong,             // ticks beyond what 64-bit exact time holds
  kZeroTempo,           // a tempo event of 0 microseconds per quarter note, which would stop time
};

const char* SmfStatusText(SmfStatus status);

// A status and up to 9 data bytes: the most a Kru message holds.
inline constexpr uint32_t kSmfMessageMax = 10;

struct SmfEvent {
  uint64_t tick;     // absolute, in the file's ticks
  uint64_t timeNum;  // time in 1 / timeDen microseconds
  uint8_t bytes[kSmfMessageMax];  // status first
  uint8_t length;    // 2 or 3 for a channel message; 1 to 10 for SysEx (F0 and its data)
};

struct SmfTempo {
  uint64_t tick;
  uint32_t microsPerQuarter;
};

struct SmfFile {
  uint16_t format = 0;
  uint16_t trackCount = 0;
  // Ticks per quarter note; for a time-code file, ticks per second (frames x
  // ticks per frame), with the tempo held at one quarter per second.
  uint32_t division = 0;
  bool timeCode = false;
  uint64_t timeDen = 1;
  std::vector<SmfEvent> events;  // channel messages and short SysEx, merged in time order
  std::vector<SmfTempo> tempos;  // tempo map, merged in time order
  uint32_t metaCount = 0;        // meta events skipped, tempo events included
  uint32_t sysexCount = 0;       // SysEx too long for a Kru message, and escape events, skipped
  uint64_t lastTick = 0;         // the last tick of any event, end of track included

  // The tempo in effect before the first tempo event.
  uint32_t InitialMicrosPerQuarter() const { return timeCode ? 1000000u : 500000u; }
  // Time of the last event, in microseconds (rounded down).
  uint64_t PlayingTimeUs() const { return events.empty() ? 0 : events.back().timeNum / timeDen; }
  // The time of a tick, in 1 / timeDen microseconds, by the tempo map.
  uint64_t TimeNumAt(uint64_t tick) const;
  // Time of the end of the longest track, in microseconds (rounded down).
  uint64_t LengthUs() const { return TimeNumAt(lastTick) / timeDen; }
};

SmfStatus SmfRead(const uint8_t* data, size_t size, SmfFile* out);

}  // namespace wqmd
