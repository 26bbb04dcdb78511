// Record framing.  Every byte value starts some record, so the only answer
// besides a record is "more bytes needed" (1), which never consumes anything
// except the file header skip.
#include "format/framing.h"

#include <cstring>

#include "wqmd.h"

namespace wqmd {

namespace {

// Turns a byte stream into typed records by decoding a one- to three-byte header and pointing at
// the payload where it lies, without copying it. A cursor runs either over bytes the caller holds
// whole or over a buffer that is refilled by appending; both share one record step, and the same
// header decoder serves the functions that work without a cursor. With the refilled form, append
// and then take records until more bytes are asked for.
constexpr uint32_t kMoreBytes = 1;

struct RecordForm {
  uint32_t type;
  uint32_t headerBytes;
  uint32_t payloadLength;
};

// Decodes the header at bytes[0..available).  Returns false when the header
// bytes are not all present.
bool ReadForm(const uint8_t* bytes, uint32_t available, RecordForm* form) {
  if (available == 0) return false;
  const uint32_t b0 = bytes[0];
  if ((b0 & 0xC0) == 0xC0) {
    *form = {b0 & 0x3F, 1, 0};
    return true;
  }
  if (available < 2) return false;
  const uint32_t b1 = bytes[1];
  // The top three bits of the second byte land above the six low bits of the first, so lengths
  // reach 511. For example, 0x85 0x23 gives type 3 and length 5 + 64 = 69.
  if (b0 & 0x80) {
    *form = {b1 & 0x1F, 2, (b0 & 0x3F) + (b1 & 0xE0) * 2};
    return true;
  }
  // The top bit of b0 is clear here, so n is at most 127 + 255 * 128 = 32767. It counts the type
  // byte too, hence n - 1 for the payload; the largest record is 3 + 32766 = 32769 bytes.
  const uint32_t n = b0 + b1 * 128;
  if (n == 0) {
    *form = {WQMD_REC_EMPTY, 2, 0};
    return true;
  }
  if (available < 3) return false;
  *form = {bytes[2], 3, n - 1};
  return true;
}

// Callers check that count is within remaining first, since the subtraction would wrap.
void Consume(RecordCursor* cursor, uint32_t count) {
  cursor->current += count;
  cursor->remaining -= count;
  cursor->consumedSinceAppend += count;
  cursor->consumedTotal += count;
}

}  // namespace

void CursorInit(RecordCursor* cursor, const uint8_t* bytes, uint32_t length, uint32_t headerDone) {
  cursor->base = bytes;
  cursor->current = bytes;
  cursor->headerPending = headerDone == 0 ? 1 : 0;
  cursor->capacity = length;
  cursor->remaining = bytes != nullptr ? length : 0;
  cursor->consumedSinceAppend = 0;
  cursor->consumedTotal = 0;
}

void CursorInitAccumulating(RecordCursor* cursor, uint8_t* buffer) {
  cursor->base = buffer;
  cursor->current = buffer;
  cursor->headerPending = 1;
  cursor->capacity = kAccumulatingCapacity;
  cursor->remaining = 0;
  cursor->consumedSinceAppend = 0;
  cursor->consumedTotal = 0;
}

// Moves the unread bytes to the front of the buffer, which invalidates payload pointers handed out
// earlier. It may take fewer bytes than offered, so the caller must offer the rest again after
// reading records.
uint32_t CursorAppend(RecordCursor* cursor, const uint8_t* bytes, uint32_t length) {
  // The accumulating cursor was set up over a buffer of the caller's that it
  // may write; base is const only because the plain form reads caller bytes.
  uint8_t* base = const_cast<uint8_t*>(cursor->base);
  // With nothing consumed, the unread bytes already start at base. The ranges can overlap, hence
  // memmove.
  if (cursor->consumedSinceAppend != 0) {
    std::memmove(base, cursor->current, cursor->remaining);
    cursor->consumedSinceAppend = 0;
  }
  cursor->current = base;
  if (bytes == nullptr) return 0;
  const uint32_t room = cursor->capacity - cursor->remaining;
  const uint32_t taken = length < room ? length : room;
  if (taken != 0) std::memcpy(base + cursor->remaining, bytes, taken);
  cursor->remaining += taken;
  return taken;
}

uint32_t CursorNextRecord(RecordCursor* cursor, const uint8_t** payloadOut, uint32_t* typeOut,
                          uint32_t* payloadLengthOut) {
  if (cursor->headerPending) {
    if (cursor->remaining < kFileHeaderSize) return kMoreBytes;
    // The header stays consumed even if the record after it is incomplete, so clearing the flag
    // keeps a retry from skipping another eight bytes.
    Consume(cursor, kFileHeaderSize);
    cursor->headerPending = 0;
  }
  RecordForm form;
  if (!ReadForm(cursor->current, cursor->remaining, &form)) return kMoreBytes;
  const uint32_t total = form.headerBytes + form.payloadLength;
  // Nothing of the record is consumed here and the outputs stay unset, so the same header is
  // decoded again once more bytes have arrived.
  if (total > cursor->remaining) return kMoreBytes;
  if (payloadOut) *payloadOut = form.payloadLength != 0 ? cursor->current + form.headerBytes : nullptr;
  if (typeOut) *typeOut = form.type;
  if (payloadLengthOut) *payloadLengthOut = form.payloadLength;
  Consume(cursor, total);
  return 0;
}

uint32_t CursorConsumed(const RecordCursor* cursor) { return cursor->consumedTotal; }

uint32_t RecordHeaderSize(const uint8_t* bytes, uint32_t available, uint32_t* typeOut, uint32_t* totalOut) {
  RecordForm form;
  if (bytes == nullptr || !ReadForm(bytes, available, &form)) return kMoreBytes;
  if (typeOut) *typeOut = form.type;
  // The total may exceed available, as only the header has to be present.
  if (totalOut) *totalOut = form.headerBytes + form.payloadLength;
  return 0;
}

uint32_t RecordSplit(const uint8_t* record, uint32_t size, const uint8_t** payloadOut, uint32_t* typeOut,
                     uint32_t* payloadLengthOut) {
  RecordForm form;
  if (record == nullptr || !ReadForm(record, size, &form)) return kMoreBytes;
  // Bytes beyond the record are accepted and ignored.
  if (form.headerBytes + form.payloadLength > size) return kMoreBytes;
  if (payloadOut) *payloadOut = form.payloadLength != 0 ? record + form.headerBytes : nullptr;
  if (typeOut) *typeOut = form.type;
  if (payloadLengthOut) *payloadLengthOut = form.payloadLength;
  return 0;
}

}  // namespace wqmd
