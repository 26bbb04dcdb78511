// A short MIDI message as the outputs receive it (status in bits 0-7, the
// first data byte in bits 8-15, the second in bits 16-23), unpacked once:
// every output reads the same fields instead of shifting and masking on
// its own.
#pragma once

#include <cstdint>

namespace wqmd::platform {

struct ShortMessage {
  uint8_t status;
  uint8_t data1;  // 0-127
  uint8_t data2;  // 0-127

  static constexpr ShortMessage Unpack(uint32_t message) {
    return ShortMessage{static_cast<uint8_t>(message & 0xFF), static_cast<uint8_t>((message >> 8) & 0x7F),
                        static_cast<uint8_t>((message >> 16) & 0x7F)};
  }
  static constexpr uint32_t Pack(uint32_t status, uint32_t data1, uint32_t data2 = 0) {
    return (status & 0xFF) | ((data1 & 0x7F) << 8) | ((data2 & 0x7F) << 16);
  }

  // The high nibble of a channel message (0x80 note-off ... 0xE0 pitch bend);
  // 0xF0 for a system message, and below 0x80 for a data byte.
  constexpr uint8_t Kind() const { return static_cast<uint8_t>(status & 0xF0); }
  constexpr uint8_t Channel() const { return static_cast<uint8_t>(status & 0x0F); }
  constexpr bool IsChannelMessage() const { return status >= 0x80 && status < 0xF0; }
  // A note-on with a velocity; a note-on with velocity 0 is a note-off.
  constexpr bool StartsNote() const { return Kind() == 0x90 && data2 != 0; }
  constexpr bool EndsNote() const { return Kind() == 0x80 || (Kind() == 0x90 && data2 == 0); }
  // The pitch bend value, 0 to 16383 with the centre at 8192.
  constexpr int Bend() const { return data1 | (data2 << 7); }
  // The bytes a device receives: 1 to 3.
  constexpr int Length() const {
    if (IsChannelMessage()) return Kind() == 0xC0 || Kind() == 0xD0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
  }
  // Whether a MIDI port carries it as a message of its own: not a data byte
  // without its status, a piece of system exclusive (F0, F7) or an undefined
  // system status (F4, F5, F9, FD).
  constexpr bool IsPortMessage() const {
    return status >= 0x80 && status != 0xF0 && status != 0xF4 && status != 0xF5 && status != 0xF7 &&
           status != 0xF9 && status != 0xFD;
  }
  // The bytes a port receives: 1 to 3, and 0 for what it does not carry.
  constexpr int PortLength() const { return IsPortMessage() ? Length() : 0; }
};

// Controllers of a reset.
inline constexpr uint8_t kSustainController = 64;
inline constexpr uint8_t kAllNotesOffController = 123;

}  // namespace wqmd::platform
