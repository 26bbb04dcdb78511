// The segment store: music records measured on arrival and packed into
// 40000-byte storage blocks that never move.
#pragma once

#include <cstdint>
#include <type_traits>

namespace wqmd {

struct StreamRecord;
struct StreamTable;
struct WorkBuffer;

// Stored record format: payload length (2 bytes, high first), type, payload.
inline constexpr uint32_t kStoredHeaderSize = 3;
inline constexpr uint32_t kStorageBlockSize = 40000;
// A block keeps one byte past its last record.
inline constexpr uint32_t kLargestStoredPayload = kStorageBlockSize - kStoredHeaderSize - 1;

// An entry of the segment table is 16 bytes, the table 640: with 64-bit
// pointers blockUsed and blockSize are 16 bits wide (both are at most 40000).
using SegmentCount = std::conditional_t<sizeof(void*) == 8, uint16_t, uint32_t>;

struct SegmentBlock {
  uint8_t* blockData;
  SegmentCount blockUsed;
  SegmentCount blockSize;
  uint32_t blockMs;
};

// Each whole music record is copied into the work buffer, measured and stored.
uint32_t StreamInput(StreamTable* table, const WorkBuffer& work, uint32_t id, const uint8_t* data, uint32_t size,
                     uint32_t* consumedOut);
uint32_t StreamInputSegment(StreamTable* table, uint32_t id, uint32_t type, const uint8_t* data, uint32_t size);
uint32_t StoreAppend(StreamTable* table, StreamRecord* stream, uint32_t type, const uint8_t* payload, uint32_t length,
                     uint32_t ms);
uint32_t StoreAddBlock(StreamTable* table, StreamRecord* stream);

}  // namespace wqmd
