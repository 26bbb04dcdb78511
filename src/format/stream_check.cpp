/*
 * Checks the file header of a byte buffer, then walks its records with a cursor, tallying them by
 * type and noting how the first usable music block is coded. The buffer is only read, and no music
 * is decoded.
 */
#include "format/stream_check.h"

#include <cstring>
#include <iterator>

#include "format/decoder.h"
#include "format/framing.h"
#include "wqmd.h"

namespace wqmd {
namespace {

constexpr uint32_t kOldestVersion = 3;
constexpr uint32_t kNewestVersion = 4;

bool BeginsWith(const uint8_t* bytes, uint32_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(bytes, prefix, n) == 0;
}

}  // namespace

uint32_t CheckKru(const uint8_t* bytes, uint32_t length, KruCheck* check) {
  std::memset(check, 0, sizeof *check);
  // Set before the header test so that it is valid on failure too.
  check->looksLikeSmf = BeginsWith(bytes, length, "MThd") ? 1 : 0;
  if (length < kFileHeaderSize || !FileHeaderHasMagic(bytes)) return WQMD_ERR_BAD_PARAM;
  check->version = bytes[2];
  if (check->version < kOldestVersion || check->version > kNewestVersion) return WQMD_ERR_BAD_PARAM;
  check->isKru = 1;

  RecordCursor cursor;
  CursorInit(&cursor, bytes, length, 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t payloadLength = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &payloadLength) == 0) {
    if (type == WQMD_REC_EMPTY) {
      ++check->emptyRecords;
    } else if (type < std::size(check->recordsByType)) {
      ++check->recordsByType[type];
    }
    // Only the first music record long enough to hold the marker decides this; shorter ones are
    // just counted.
    if (type == WQMD_REC_MUSIC && check->hasMusic == 0 && payloadLength >= kCompressionMarkerSize) {
      check->hasMusic = 1;
      check->compressed = BlockCodingOf(payload) == BlockCoding::kCompressed ? 1 : 0;
    }
  }
  const uint32_t consumed = CursorConsumed(&cursor);
  check->recordBytes = consumed - kFileHeaderSize;
  // If 500 bytes hold whole records up to offset 480, this is 20.
  check->trailingBytes = length - consumed;
  return WQMD_OK;
}

}  // namespace wqmd
