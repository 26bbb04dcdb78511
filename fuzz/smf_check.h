// A strict reading of the Standard MIDI Files the conversion writes: format
// 0, one track whose length field matches the bytes written, and every event
// one that a MIDI file reader can take without guessing (no running status, a
// channel message with exactly its data bytes, system exclusive and escape
// events with their byte counts, the end of track last and only there).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wqfuzz {

struct SmfMessage {
  uint64_t tick;               // absolute
  std::vector<uint8_t> bytes;  // a channel message, or F0 and the data of a system exclusive event
};

struct SmfCheck {
  std::string problem;  // empty when the file is sound
  uint16_t division = 0;
  std::vector<SmfMessage> messages;  // channel messages and system exclusive events, in file order
  struct Tempo {
    uint64_t tick;
    uint32_t micros;  // per quarter note
  };
  std::vector<Tempo> tempos;  // the tempo events, in file order
  size_t escapes = 0;         // escape (F7) events
};

namespace detail {

inline uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A variable-length number of at most four bytes (SMF's own limit).
inline bool ReadVarLen(const uint8_t* data, size_t end, size_t* at, uint32_t* value) {
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    if (*at >= end) return false;
    const uint8_t byte = data[(*at)++];
    *value = *value << 7 | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

inline uint32_t ChannelDataBytes(uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

}  // namespace detail

inline SmfCheck CheckSmf(const uint8_t* data, size_t size) {
  using detail::Big32;
  SmfCheck check;
  auto fail = [&check](std::string problem) {
    check.problem = std::move(problem);
    return check;
  };
  if (size < 26) return fail("shorter than a header chunk, a track header and an end of track");
  static const uint8_t kHeader[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  if (std::memcmp(data, kHeader, sizeof kHeader) != 0) return fail("not an MThd chunk of format 0 with one track");
  check.division = static_cast<uint16_t>(data[12] << 8 | data[13]);
  if (check.division == 0) return fail("division 0");
  if (std::memcmp(data + 14, "MTrk", 4) != 0) return fail("no MTrk chunk at offset 14");
  if (Big32(data + 18) != size - 22) {
    return fail("track length " + std::to_string(Big32(data + 18)) + " for " + std::to_string(size - 22) +
                " track bytes");
  }
  size_t at = 22;
  uint64_t tick = 0;
  while (at < size) {
    const size_t eventAt = at;
    uint32_t delta = 0;
    if (!detail::ReadVarLen(data, size, &at, &delta)) return fail("bad delta at " + std::to_string(eventAt));
    tick += delta;
    if (at >= size) return fail("event cut short at " + std::to_string(eventAt));
    const uint8_t status = data[at++];
    if (status < 0x80) return fail("data byte where a status belongs at " + std::to_string(at - 1));
    if (status < 0xF0) {
      const uint32_t count = detail::ChannelDataBytes(status);
      if (at + count > size) return fail("channel message cut short at " + std::to_string(eventAt));
      SmfMessage message{tick, {status}};
      for (uint32_t i = 0; i < count; ++i) {
        if (data[at] >= 0x80) return fail("channel message with too few data bytes at " + std::to_string(eventAt));
        message.bytes.push_back(data[at++]);
      }
      check.messages.push_back(std::move(message));
      continue;
    }
    uint8_t metaType = 0;
    if (status == 0xFF) {
      if (at >= size) return fail("meta event cut short at " + std::to_string(eventAt));
      metaType = data[at++];
    } else if (status != 0xF0 && status != 0xF7) {
      return fail("status " + std::to_string(status) + " is not an SMF event at " + std::to_string(eventAt));
    }
    uint32_t length = 0;
    if (!detail::ReadVarLen(data, size, &at, &length) || length > size - at) {
      return fail("event length past the end at " + std::to_string(eventAt));
    }
    if (status == 0xF0) {
      if (length == 0 || data[at + length - 1] != 0xF7) {
        return fail("system exclusive event without its closing F7 at " + std::to_string(eventAt));
      }
      SmfMessage message{tick, {0xF0}};
      message.bytes.insert(message.bytes.end(), data + at, data + at + length - 1);
      check.messages.push_back(std::move(message));
    }
    if (status == 0xF7) ++check.escapes;
    if (status == 0xFF && metaType == 0x51 && length == 3) {
      check.tempos.push_back({tick, uint32_t{data[at]} << 16 | uint32_t{data[at + 1]} << 8 | data[at + 2]});
    }
    at += length;
    if (status == 0xFF && metaType == 0x2F) {
      if (length != 0) return fail("end of track with a length");
      if (at != size) return fail("end of track before the last byte, at " + std::to_string(eventAt));
      return check;
    }
  }
  return fail("no end of track");
}

}  // namespace wqfuzz
