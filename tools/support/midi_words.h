// MIDI short messages in words and in hex, for people reading decoded streams.
#pragma once

#include <cstdint>
#include <string>

namespace wqmd::cli {

// "C4" for key 60 (middle C), "F#-1" for key 6.
std::string KeyName(uint32_t key);
// The message's bytes in hex: "90 3C 64" (as many bytes as its status has).
std::string MessageHex(uint32_t message);
// "note-on C4 vel 100 ch 1".
std::string MessageWords(uint32_t message);

}  // namespace wqmd::cli
