// The stream reader: the stored records of one stream back as timed events,
// repeated by the play count.
#pragma once

#include <cstdint>

#include "format/decoder.h"
#include "frame/midi_event.h"

namespace wqmd {

struct StreamTable;

struct StreamReader {
  uint32_t streamId;
  uint32_t streamIndex;
  uint32_t blockIndex;
  uint32_t blockOffset;
  MusicDecoder decoder;
  uint8_t* readerWorkArea;
  uint32_t recordPending;
  const uint8_t* payload;
  uint32_t payloadLength;
  uint32_t playCount;
  uint32_t playsDone;
};

uint32_t ReaderOpen(StreamTable* table, uint32_t streamId, StreamReader* reader);
void ReaderClose(StreamTable* table, StreamReader* reader);
uint32_t ReaderNextEvent(StreamTable* table, StreamReader* reader, MidiEvent* event);
uint32_t ReaderFetchRecord(StreamTable* table, StreamReader* reader, uint32_t* typeOut, const uint8_t** payloadOut,
                           uint32_t* lengthOut);

}  // namespace wqmd
