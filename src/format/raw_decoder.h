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

inline constexpr uint32_t kRawOpenRecordSize = 8;

// openRecord: the host's open record (size, startMs), or null for an Aux
// handle.  On failure nothing is left allocated and *handleOut stays null.
uint32_t RawOpen(RawDecoder** handleOut, const uint8_t* openRecord);
void RawClose(RawDecoder* handle);

// Decode calls; the out-arguments may be null.  events may be null to count
// the events without storing them.
uint32_t RawDecode(RawDecoder* handle, const uint8_t* data, uint32_t length, MidiEvent* events, uint32_t maxEvents,
                   uint32_t* countOut, uint32_t* consumedOut);
uint32_t AuxDecode(RawDecoder* handle, const uint8_t* data, uint32_t length, uint32_t* timeOut,
                   uint32_t* consumedOut);

// The shared decoding loop: the next event into handle->event, or
// WQMD_ST_NO_DATA when the bytes of this call hold no further event.
uint32_t RawNextEvent(RawDecoder* handle);
uint32_t RawNextRecord(RawDecoder* handle);
uint32_t RawReadHeader(RawDecoder* handle);

}  // namespace wqmd
