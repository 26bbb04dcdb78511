// Raw and Aux decoder handles: stream bytes to timed events, or to a playing
// time, without the engine.
#pragma once

#include <cstdint>

#include "format/decoder.h"
#include "frame/midi_event.h"

namespace wqmd {

inline constexpr uint32_t kRawRecordBufferSize = 32800;

struct RawDecoder {
  uint32_t size;
  uint32_t startMs;
  uint32_t headerSeen;
  uint8_t* recordBuffer;
  uint32_t headerCollected;
  uint32_t recordSize;
  uint32_t recordAvailable;
  uint32_t recordType;
  const uint8_t* payload;
  uint32_t payloadLength;
  uint32_t ended;
  const uint8_t* input;
  uint32_t inputLeft;
  uint32_t consumed;
  MidiEvent event;
  uint32_t decoderReady;
  MusicDecoder decoder;
  uint8_t* workArea;
  uint32_t timeMs;
};

}  // namespace wqmd
