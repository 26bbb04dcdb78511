// The segment store: music records measured on arrival and packed into
// 40000-byte storage blocks that never move.
#pragma once

#include <cstdint>
#include <type_traits>

namespace wqmd {

struct EngineContext;
struct StreamRecord;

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

uint32_t StreamInput(EngineContext* engine, uint32_t id, const uint8_t* data, uint32_t size, uint32_t* consumedOut);
uint32_t StreamInputSegment(EngineContext* engine, uint32_t id, uint32_t type, const uint8_t* data, uint32_t size);
uint32_t StoreAppend(EngineContext* engine, StreamRecord* stream, uint32_t type, const uint8_t* payload, uint32_t length,
                     uint32_t ms);
uint32_t StoreAddBlock(EngineContext* engine, StreamRecord* stream);

}  // namespace wqmd
