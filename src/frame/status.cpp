#include "frame/status.h"

#include <cstdio>

#include "wqlossless.h"
#include "wqmd.h"

namespace wqmd {
namespace {

struct StatusEntry {
  uint32_t value;
  const char* name;
  const char* meaning;
};

constexpr StatusEntry kStatusTexts[] = {
    {WQMD_OK, "WQMD_OK", "success"},
    {WQMD_ERR_OUTPUT_FULL, "WQMD_ERR_OUTPUT_FULL", "output buffer is too small"},
    {WQMD_ERR_NO_MEMORY, "WQMD_ERR_NO_MEMORY", "out of memory or output buffer too small"},
    {WQMD_ERR_BAD_SIZE, "WQMD_ERR_BAD_SIZE", "stream size is 0"},
    {WQMD_ST_BLOCK_END, "WQMD_ST_BLOCK_END", "end of sub-block"},
    {WQMD_ST_MUSIC_END, "WQMD_ST_MUSIC_END", "end of the music"},
    {WQMD_ST_NEED_BLOCK, "WQMD_ST_NEED_BLOCK", "first music block is shorter than 4 bytes"},
    {WQMD_ERR_READER_NO_STREAM, "WQMD_ERR_READER_NO_STREAM", "reader opened on no stream"},
    {WQMD_ERR_NO_STREAM, "WQMD_ERR_NO_STREAM", "no such stream"},
    {WQMD_ERR_CORRUPT, "WQMD_ERR_CORRUPT", "stream is corrupt"},
    {WQMD_ERR_BAD_EVENT, "WQMD_ERR_BAD_EVENT", "not a channel state message"},
    {WQMD_ERR_BAD_COMPRESSION, "WQMD_ERR_BAD_COMPRESSION", "unknown compression kind"},
    {WQMD_ERR_STARTUP_FAILED, "WQMD_ERR_STARTUP_FAILED", "library could not start in this process"},
    {WQMD_ERR_BAD_PARAM, "WQMD_ERR_BAD_PARAM", "bad argument or not a Kru stream"},
    {WQMD_ERR_NOT_STARTED, "WQMD_ERR_NOT_STARTED", "not started"},
    {WQMD_ERR_NULL_HANDLE, "WQMD_ERR_NULL_HANDLE", "null decoder handle"},
    {WQMD_ERR_OPEN_FAILED, "WQMD_ERR_OPEN_FAILED", "MIDI output could not be opened"},
    {WQMD_ERR_NOT_PLAYING, "WQMD_ERR_NOT_PLAYING", "nothing plays, or a stored record is damaged"},
    {WQMD_ERR_NO_DEVICE, "WQMD_ERR_NO_DEVICE", "no MIDI output device"},
    {WQMD_ERR_NO_OUTPUT, "WQMD_ERR_NO_OUTPUT", "no MIDI output available"},
    {WQMD_ERR_MM_FAILED, "WQMD_ERR_MM_FAILED", "multimedia call failed"},
    {WQMD_ERR_RESET_FAILED, "WQMD_ERR_RESET_FAILED", "MIDI output could not be reset or closed"},
    {WQMD_ERR_TOO_MANY_STREAMS, "WQMD_ERR_TOO_MANY_STREAMS", "too many open streams"},
    {WQMD_ERR_RECORD_TOO_BIG, "WQMD_ERR_RECORD_TOO_BIG", "record is too big"},
    {WQMD_ERR_STREAM_FULL, "WQMD_ERR_STREAM_FULL", "stream storage is full"},
    {WQMD_ERR_STREAM_ENDED, "WQMD_ERR_STREAM_ENDED", "stream was already declared complete"},
    {WQMD_ST_END_OF_STREAM, "WQMD_ST_END_OF_STREAM", "offset lies beyond the end of the stream"},
    {WQMD_ST_NO_DATA, "WQMD_ST_NO_DATA", "offset lies beyond the music stored so far"},
    {WQMD_ERR_BUSY, "WQMD_ERR_BUSY", "busy"},
    {WQMD_ERR_DEVICE_HELD, "WQMD_ERR_DEVICE_HELD", "MIDI output is already in use"},
    {WQMD_ERR_DEVICE_OWNER, "WQMD_ERR_DEVICE_OWNER", "MIDI output is held by another stream"},
    // The lossless codec's own refusals, which a music block's decoding hands on.
    {WQLOSSLESS_ERR_NULL_POINTER, "WQLOSSLESS_ERR_NULL_POINTER", "block codec was given a null pointer"},
    {WQLOSSLESS_ERR_BAD_HANDLE, "WQLOSSLESS_ERR_BAD_HANDLE", "block codec handle is not live"},
    {WQLOSSLESS_ERR_NO_HANDLES, "WQLOSSLESS_ERR_NO_HANDLES", "every block codec handle is in use"},
    {WQLOSSLESS_ERR_NO_MEMORY, "WQLOSSLESS_ERR_NO_MEMORY", "block codec is out of memory"},
    {WQLOSSLESS_ERR_MALFORMED, "WQLOSSLESS_ERR_MALFORMED", "compressed block is damaged or cut short"},
    {WQLOSSLESS_ERR_TOO_LARGE, "WQLOSSLESS_ERR_TOO_LARGE", "compressed block expands past its room"},
    {WQLOSSLESS_ERR_BAD_INFO, "WQLOSSLESS_ERR_BAD_INFO", "block information record has the wrong size"},
    {WQLOSSLESS_ERR_CAPACITY, "WQLOSSLESS_ERR_CAPACITY", "room for the compressed block is too small"},
    {WQLOSSLESS_ERR_BAD_METHOD, "WQLOSSLESS_ERR_BAD_METHOD", "block codec has no such coding method"},
    {WQLOSSLESS_ERR_NOT_MUSIC, "WQLOSSLESS_ERR_NOT_MUSIC", "block is not sub-block data the music method carries"},
};

const StatusEntry* Find(uint32_t status) {
  for (const StatusEntry& text : kStatusTexts) {
    if (text.value == status) return &text;
  }
  return nullptr;
}

}  // namespace

const char* StatusName(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->name : nullptr;
}

const char* StatusMeaning(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->meaning : nullptr;
}

const char* StatusText(uint32_t status) {
  if (const StatusEntry* text = Find(status)) return text->meaning;
  // One per thread, so that a caller's pointer stays good until its own next
  // unknown value.
  thread_local char unknown[40];
  std::snprintf(unknown, sizeof unknown, "unknown status %u", status);
  return unknown;
}

const char* StatusNameText(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->name : "unknown";
}

}  // namespace wqmd
