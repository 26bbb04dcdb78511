// Raw and Aux handles.  Their memory comes straight from the system, so they
// work without the engine; the three blocks are taken at open and nothing is
// allocated while decoding.
#include "format/raw_decoder.h"

#include <cstring>

#include "format/framing.h"
#include "frame/memory.h"
#include "frame/saturating.h"
#include "wqmd.h"

namespace wqmd {

namespace {

// Input position, bytes left and consumed count move together, so consumed stays the offset of
// input within this call's data. count must not exceed inputLeft, or the unsigned subtraction
// wraps.
void Consume(RawDecoder* handle, uint32_t count) {
  handle->input += count;
  handle->inputLeft -= count;
  handle->consumed += count;
}

// Only the input window is reset. A partly collected header, a held music record and timeMs carry
// over from the call before.
void BeginCall(RawDecoder* handle, const uint8_t* data, uint32_t length) {
  handle->input = data;
  handle->inputLeft = length;
  handle->consumed = 0;
}


}  // namespace

uint32_t RawOpen(RawDecoder** handleOut, const uint8_t* openRecord) {
  *handleOut = nullptr;
  auto* handle = static_cast<RawDecoder*>(SystemAlloc(sizeof(RawDecoder)));
  if (handle == nullptr) return WQMD_ERR_NO_MEMORY;
  // Zeroing lets RawClose run after either later failure: decoderReady is still 0, so a decoder
  // that was never set up is not destroyed, and a block not yet taken is null.
  std::memset(handle, 0, sizeof *handle);
  handle->recordBuffer = static_cast<uint8_t*>(SystemAlloc(kRawRecordBufferSize));
  if (handle->recordBuffer == nullptr) {
    RawClose(handle);
    return WQMD_ERR_NO_MEMORY;
  }
  if (openRecord != nullptr) {
    // The record tells its own size; copy no more of it than we know, and
    // count a field it does not cover as 0.
    uint32_t size = 0;
    std::memcpy(&size, openRecord, sizeof size);
    uint8_t copy[kRawOpenRecordSize] = {};
    // With a size of 4 only the size field is copied and startMs becomes 0; with a size of 20 the
    // copy stops at 8 bytes.
    std::memcpy(copy, openRecord, size < kRawOpenRecordSize ? size : kRawOpenRecordSize);
    std::memcpy(&handle->size, copy, 4);
    std::memcpy(&handle->startMs, copy + 4, 4);
  }
  handle->workArea = static_cast<uint8_t*>(SystemAlloc(kDecoderWorkAreaSize));
  if (handle->workArea == nullptr) {
    RawClose(handle);
    return WQMD_ERR_NO_MEMORY;
  }
  DecoderInit(&handle->decoder, handle->workArea);
  handle->decoderReady = 1;
  *handleOut = handle;
  return WQMD_OK;
}

void RawClose(RawDecoder* handle) {
  if (handle == nullptr) return;
  if (handle->decoderReady) DecoderDestroy(&handle->decoder);
  SystemFree(handle->workArea);
  SystemFree(handle->recordBuffer);
  SystemFree(handle);
}

// Gathers the file header across calls, however few bytes each brings. WQMD_OK also covers a
// header still incomplete, so the caller must test headerSeen as well.
uint32_t RawReadHeader(RawDecoder* handle) {
  const uint32_t wanted = kFileHeaderSize - handle->headerCollected;
  const uint32_t taken = wanted < handle->inputLeft ? wanted : handle->inputLeft;
  if (taken != 0) std::memcpy(handle->recordBuffer + handle->headerCollected, handle->input, taken);
  Consume(handle, taken);
  handle->headerCollected += taken;
  if (handle->headerCollected < kFileHeaderSize) return WQMD_OK;
  handle->headerSeen = 1;
  const uint8_t* header = handle->recordBuffer;
  if (!FileHeaderHasMagic(header) || !FileVersionSupported(header[2])) return WQMD_ERR_BAD_PARAM;
  return WQMD_OK;
}

// WQMD_OK with recordAvailable at 0 means that more input is needed. Unlike the file header, a
// partial record is not collected: its bytes stay unconsumed, and the host must pass them again at
// the front of the next call.
uint32_t RawNextRecord(RawDecoder* handle) {
  handle->recordAvailable = 0;
  if (!handle->headerSeen) {
    const uint32_t status = RawReadHeader(handle);
    if (status != WQMD_OK || !handle->headerSeen) return status;
  }
  if (handle->inputLeft == 0) return WQMD_OK;
  uint32_t type = 0;
  uint32_t total = 0;
  if (RecordHeaderSize(handle->input, handle->inputLeft, &type, &total) != 0 || total > handle->inputLeft) {
    return WQMD_OK;  // the record is not wholly within this call's bytes
  }
  // The host's bytes belong to one call, but a music block may yield events over several, so the
  // record is kept in the handle's own buffer.
  std::memcpy(handle->recordBuffer, handle->input, total);
  handle->recordSize = total;
  handle->recordAvailable = 1;
  Consume(handle, total);
  if (RecordSplit(handle->recordBuffer, total, &handle->payload, &handle->recordType, &handle->payloadLength) != 0) {
    handle->recordAvailable = 0;
    return WQMD_ERR_BAD_PARAM;
  }
  return WQMD_OK;
}

uint32_t RawNextEvent(RawDecoder* handle) {
  for (;;) {
    // A music record still held is used before any new input is read. Records of other types are
    // dropped here by fetching the next one.
    while (!handle->recordAvailable || handle->recordType != WQMD_REC_MUSIC) {
      const uint32_t status = RawNextRecord(handle);
      if (status != WQMD_OK) return status;
      if (!handle->recordAvailable) return WQMD_ST_NO_DATA;
    }
    uint32_t delay = 0;
    uint8_t message[4] = {};
    const uint32_t status =
        DecoderNextEvent(&handle->decoder, handle->payload, handle->payloadLength, &delay, message);
    if (status == WQMD_OK) {
      handle->event.delay = delay;
      handle->event.counts = 1;
      // The first message byte lands in the low bits: 90 3C 64 00 becomes 0x00643C90.
      handle->event.message = message[0] | uint32_t{message[1]} << 8 | uint32_t{message[2]} << 16 |
                              uint32_t{message[3]} << 24;
      return WQMD_OK;
    }
    // The end of the music swallows the rest of this call's input and sets ended, after which both
    // decode calls report their whole input as consumed without looking at it.
    if (status == WQMD_ST_MUSIC_END) {
      Consume(handle, handle->inputLeft);
      handle->ended = 1;
      return WQMD_ST_NO_DATA;
    }
    if (status != WQMD_ST_NEED_BLOCK) return status;
    // The block is used up; releasing it makes the inner loop fetch the next music record.
    handle->recordAvailable = 0;
  }
}

uint32_t RawDecode(RawDecoder* handle, const uint8_t* data, uint32_t length, MidiEvent* events, uint32_t maxEvents,
                   uint32_t* countOut, uint32_t* consumedOut) {
  if (countOut) *countOut = 0;
  if (consumedOut) *consumedOut = 0;
  if (handle->ended) {
    if (consumedOut) *consumedOut = length;
    return WQMD_OK;
  }
  BeginCall(handle, data, length);
  uint32_t count = 0;
  // When maxEvents stops the loop, the current record stays held, so the next call goes on within
  // the same block, even with no new input.
  while (count < maxEvents) {
    const uint32_t status = RawNextEvent(handle);
    if (status == WQMD_ST_NO_DATA) break;
    if (status != WQMD_OK) return status;
    // An event is returned once the events before it reach startMs.
    if (handle->startMs <= handle->timeMs) {
      if (events != nullptr) events[count] = handle->event;
      ++count;
    }
    // Skipped events advance the time too. With startMs 1000 and delays of 400, 700 and 50, the
    // first two are dropped at times 0 and 400, and the third is returned at 1100.
    handle->timeMs = AddSaturating(handle->timeMs, handle->event.delay);
  }
  if (consumedOut) *consumedOut = handle->consumed;
  if (countOut) *countOut = count;
  return WQMD_OK;
}

uint32_t AuxDecode(RawDecoder* handle, const uint8_t* data, uint32_t length, uint32_t* timeOut,
                   uint32_t* consumedOut) {
  if (timeOut) *timeOut = 0;
  if (consumedOut) *consumedOut = 0;
  if (handle->ended) {
    if (consumedOut) *consumedOut = length;
    return WQMD_OK;
  }
  BeginCall(handle, data, length);
  for (;;) {
    const uint32_t status = RawNextEvent(handle);
    if (status == WQMD_ST_NO_DATA) break;
    if (status != WQMD_OK) return status;
    // timeMs runs on across calls, so timeOut gives the total since open and not this call's
    // share.
    handle->timeMs = AddSaturating(handle->timeMs, handle->event.delay);
  }
  if (timeOut) *timeOut = handle->timeMs;
  if (consumedOut) *consumedOut = handle->consumed;
  return WQMD_OK;
}

}  // namespace wqmd
