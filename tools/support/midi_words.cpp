// MIDI short messages in hex and in words: note names, the message types
// by their status byte, and their data bytes as people read them.
#include "midi_words.h"

#include <cstdio>

namespace wqmd::cli {
namespace {

// Counts the status byte too, so program change (0xC0) and channel pressure (0xD0) take 2. A low
// byte below 0x80 is no status and counts as one byte, as does 0xF0.
int MessageLength(uint32_t status) {
  if (status < 0x80) return 1;
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0:
      if (status == 0xF1 || status == 0xF3) return 2;
      if (status == 0xF2) return 3;
      return 1;
    default: return 3;
  }
}

// Null for a controller without an entry; MessageWords then shows its number alone.
const char* ControllerName(uint32_t controller) {
  switch (controller) {
    case 0: return "bank select";
    case 1: return "modulation";
    case 6: return "data entry";
    case 7: return "volume";
    case 10: return "pan";
    case 11: return "expression";
    case 32: return "bank select LSB";
    case 64: return "sustain";
    case 91: return "reverb";
    case 93: return "chorus";
    case 98: return "NRPN LSB";
    case 99: return "NRPN MSB";
    case 100: return "RPN LSB";
    case 101: return "RPN MSB";
    case 120: return "all sound off";
    case 121: return "reset controllers";
    case 123: return "all notes off";
    default: return nullptr;
  }
}

}  // namespace

std::string KeyName(uint32_t key) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // The cast comes before the subtraction, so keys 0 to 11 get octave -1 instead of wrapping
  // round. Key 61 gives 61 % 12 = 1 and 61 / 12 - 1 = 4, so "C#4".
  return std::string(kNames[key % 12]) + std::to_string(static_cast<int>(key / 12) - 1);
}

std::string MessageHex(uint32_t message) {
  const int length = MessageLength(message & 0xFF);
  std::string text;
  char byte[4];
  for (int i = 0; i < length; ++i) {
    // The status is the lowest byte, so 0x00643C90 comes out as "90 3C 64".
    std::snprintf(byte, sizeof byte, "%02X", (message >> (8 * i)) & 0xFF);
    if (i != 0) text += ' ';
    text += byte;
  }
  return text;
}

std::string MessageWords(uint32_t message) {
  const uint32_t status = message & 0xFF;
  // Data bytes are cut to 7 bits here, while MessageHex shows all 8, so the two differ for a byte
  // above 0x7F.
  const uint32_t d1 = (message >> 8) & 0x7F;
  const uint32_t d2 = (message >> 16) & 0x7F;
  const std::string channel = " ch " + std::to_string((status & 0x0F) + 1);
  switch (status & 0xF0) {
    case 0x80: return "note-off " + KeyName(d1) + " vel " + std::to_string(d2) + channel;
    case 0x90: return "note-on " + KeyName(d1) + " vel " + std::to_string(d2) + channel;
    case 0xA0: return "key-pressure " + KeyName(d1) + " " + std::to_string(d2) + channel;
    case 0xB0: {
      const char* name = ControllerName(d1);
      return "control " + std::to_string(d1) + (name ? std::string(" (") + name + ")" : "") + " " +
             std::to_string(d2) + channel;
    }
    case 0xC0: return "program " + std::to_string(d1) + channel;
    case 0xD0: return "channel-pressure " + std::to_string(d1) + channel;
    case 0xE0: {
      // Two 7-bit halves, the low one first, centred on 8192: d1 = 0 and d2 = 64 give 8192 - 8192,
      // shown as "+0". The range is -8192 to 8191.
      const int bend = static_cast<int>(d1 | (d2 << 7)) - 8192;
      return "pitch-bend " + std::string(bend >= 0 ? "+" : "") + std::to_string(bend) + channel;
    }
    case 0xF0: {
      char text[16];
      std::snprintf(text, sizeof text, "system %02X", status);
      return text;
    }
    default: return "data byte";
  }
}

}  // namespace wqmd::cli
