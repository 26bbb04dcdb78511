// Builds Kru streams for tests from readable pieces: file header, records,
// sub-blocks and events.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace wqmd::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "WQ", version, five bytes nobody reads.
inline Bytes FileHeader(uint8_t version = 3) { return {'W', 'Q', version, 0, 0, 0, 0, 0}; }

// A record in the long form (3-byte header): N = payload + 1, low part first.
inline Bytes LongRecord(uint32_t type, const Bytes& payload) {
  uint32_t n = static_cast<uint32_t>(payload.size()) + 1;
  Bytes out{static_cast<uint8_t>(n & 0x7F), static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(type)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes MusicRecord(const Bytes& block) { return LongRecord(62, block); }
inline Bytes EmptyRecord() { return {0x00, 0x00}; }
inline Bytes ShortRecord(uint8_t type) { return {static_cast<uint8_t>(0xC0 | (type & 0x3F))}; }

// A sub-block: length byte (content size - 1), kind, content.
inline Bytes SubBlock(uint8_t kind, const Bytes& content = {}) {
  Bytes out{static_cast<uint8_t>(content.size()), kind};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Header sub-block entries: id, low byte, high byte.
inline Bytes HeaderEntry(uint8_t id, uint16_t value) {
  return {id, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}
inline Bytes HeaderSubBlock(uint16_t division, uint16_t tempo) {
  return SubBlock(1, Concat({HeaderEntry(2, division), HeaderEntry(3, tempo)}));
}
inline Bytes EndSubBlock() { return SubBlock(3); }

// One event of a kind-2 sub-block: the delta in 7-bit groups, most
// significant first, the first byte with bit 7 set (it is ignored), then the
// message bytes.
inline Bytes Event(uint32_t ticks, const Bytes& message) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), static_cast<uint8_t>(ticks & 0x7F));
    ticks >>= 7;
  } while (ticks != 0);
  groups[0] |= 0x80;
  groups.insert(groups.end(), message.begin(), message.end());
  return groups;
}
inline Bytes NoteOn(uint8_t channel, uint8_t key, uint8_t velocity) {
  return {static_cast<uint8_t>(0x90 | channel), key, velocity};
}
inline Bytes NoteOff(uint8_t channel, uint8_t key) { return {static_cast<uint8_t>(0x80 | channel), key, 0}; }
inline Bytes Control(uint8_t channel, uint8_t controller, uint8_t value) {
  return {static_cast<uint8_t>(0xB0 | channel), controller, value};
}
inline Bytes Program(uint8_t channel, uint8_t program) { return {static_cast<uint8_t>(0xC0 | channel), program}; }

inline Bytes EventsSubBlock(std::initializer_list<Bytes> events) { return SubBlock(2, Concat(events)); }

// A whole plain stream: header, one music record per block, nothing else.
inline Bytes PlainStream(std::initializer_list<Bytes> blocks) {
  Bytes out = FileHeader();
  for (const Bytes& block : blocks) {
    Bytes record = MusicRecord(block);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

}  // namespace wqmd::test
