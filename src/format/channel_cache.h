// Channel state cache: the latest key pressure, controllers, program,
// channel pressure and pitch bend of every channel, kept in the decoder's
// work area and replayed as delay-0 messages when a play starts at an offset.
#pragma once

#include <cstdint>

namespace wqmd {

struct MusicDecoder;

inline constexpr uint32_t kReplayListCapacity = 6304;

// message: the 4 decoded message bytes, status first.
uint32_t CacheEvent(MusicDecoder* decoder, const uint8_t* message);
void BuildReplay(MusicDecoder* decoder);
void StartReplay(MusicDecoder* decoder);

}  // namespace wqmd
