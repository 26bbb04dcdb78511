// Container record framing: the 8-byte file header and the four record
// header forms of a Kru stream.
#pragma once

#include <cstdint>

namespace wqmd {

inline constexpr uint32_t kFileHeaderSize = 8;
// The header a stream is written with: "WQ", version 3, five zero bytes.
inline constexpr uint8_t kWrittenFileHeader[kFileHeaderSize] = {'W', 'Q', 3, 0, 0, 0, 0, 0};

// A file header begins with "WQ" (needs two bytes) and names version 3 or 4.
inline bool FileHeaderHasMagic(const uint8_t* header) { return header[0] == 'W' && header[1] == 'Q'; }
inline bool FileVersionSupported(uint32_t version) { return version >= 3 && version <= 4; }
inline constexpr uint32_t kAccumulatingCapacity = 36000;
inline constexpr uint32_t kLargestRecord = 32769;

struct RecordCursor {
  const uint8_t* base;
  const uint8_t* current;
  uint32_t headerPending;
  uint32_t capacity;
  uint32_t remaining;
  uint32_t consumedSinceAppend;
  uint32_t consumedTotal;
};

void CursorInit(RecordCursor* cursor, const uint8_t* bytes, uint32_t length, uint32_t headerDone);
// buffer: 36000 bytes owned by the caller.
void CursorInitAccumulating(RecordCursor* cursor, uint8_t* buffer);
uint32_t CursorAppend(RecordCursor* cursor, const uint8_t* bytes, uint32_t length);
// 0: a record was delivered; 1: more bytes are needed.  payloadOut is null
// for records without payload.
uint32_t CursorNextRecord(RecordCursor* cursor, const uint8_t** payloadOut, uint32_t* typeOut, uint32_t* payloadLengthOut);
uint32_t CursorConsumed(const RecordCursor* cursor);

// 0 with the type and total record size, 1 when the header is incomplete.
uint32_t RecordHeaderSize(const uint8_t* bytes, uint32_t available, uint32_t* typeOut, uint32_t* totalOut);
// 0 with payload, type and payload length of a whole record, 1 when it is incomplete.
uint32_t RecordSplit(const uint8_t* record, uint32_t size, const uint8_t** payloadOut, uint32_t* typeOut,
                     uint32_t* payloadLengthOut);

}  // namespace wqmd
