// The one list of the status codes: each code's name and its meaning in
// plain words, grouped by the public header that defines its value.  The
// name and value tables of the library and docs/statuses.md are generated
// from it (the status_doc check keeps the document, the headers and this
// list in step).  A new status is one #define in its header and one line
// here.
#pragma once

#include "wqlossless.h"
#include "wqmd.h"
#include "wqmd_ext.h"

// X(name, meaning) for the codes of wqmd.h.
#define WQMD_STATUS_LIST(X)                                                              \
  X(WQMD_OK, "success")                                                                  \
  X(WQMD_ERR_OUTPUT_FULL, "output buffer is too small")                                  \
  X(WQMD_ERR_NO_MEMORY, "out of memory or output buffer too small")                      \
  X(WQMD_ERR_BAD_SIZE, "stream size is 0")                                               \
  X(WQMD_ST_BLOCK_END, "end of sub-block")                                               \
  X(WQMD_ST_MUSIC_END, "end of the music")                                               \
  X(WQMD_ST_NEED_BLOCK, "first music block is shorter than 4 bytes")                     \
  X(WQMD_ERR_READER_NO_STREAM, "reader opened on no stream")                             \
  X(WQMD_ERR_NO_STREAM, "no such stream")                                                \
  X(WQMD_ERR_CORRUPT, "stream is corrupt")                                               \
  X(WQMD_ERR_BAD_EVENT, "not a channel state message")                                   \
  X(WQMD_ERR_BAD_COMPRESSION, "unknown compression kind")                                \
  X(WQMD_ERR_STARTUP_FAILED, "library could not start in this process")                  \
  X(WQMD_ERR_BAD_PARAM, "bad argument or not a Kru stream")                              \
  X(WQMD_ERR_NOT_STARTED, "not started")                                                 \
  X(WQMD_ERR_NULL_HANDLE, "null decoder handle")                                         \
  X(WQMD_ERR_OPEN_FAILED, "MIDI output could not be opened")                             \
  X(WQMD_ERR_NOT_PLAYING, "nothing plays, or a stored record is damaged")                \
  X(WQMD_ERR_NO_DEVICE, "no MIDI output device")                                         \
  X(WQMD_ERR_NO_OUTPUT, "no MIDI output available")                                      \
  X(WQMD_ERR_MM_FAILED, "multimedia call failed")                                        \
  X(WQMD_ERR_RESET_FAILED, "MIDI output could not be reset or closed")                   \
  X(WQMD_ERR_TOO_MANY_STREAMS, "too many open streams")                                  \
  X(WQMD_ERR_RECORD_TOO_BIG, "record is too big")                                        \
  X(WQMD_ERR_STREAM_FULL, "stream storage is full")                                      \
  X(WQMD_ERR_STREAM_ENDED, "stream was already declared complete")                       \
  X(WQMD_ST_END_OF_STREAM, "offset lies beyond the end of the stream")                   \
  X(WQMD_ST_NO_DATA, "offset lies beyond the music stored so far")                       \
  X(WQMD_ERR_BUSY, "busy")                                                               \
  X(WQMD_ERR_DEVICE_HELD, "MIDI output is already in use")                               \
  X(WQMD_ERR_DEVICE_OWNER, "MIDI output is held by another stream")

// X(name, meaning) for the codes of wqmd_ext.h.
#define WQMD_EXT_STATUS_LIST(X)                                                          \
  X(WQMD_ERR_INEXACT, "stream cannot keep the file's timing within 1 ms")

// X(name, meaning) for the lossless codec's own refusals (wqlossless.h),
// which a music block's decoding hands on; its success is WQMD_OK's 0.
#define WQLOSSLESS_STATUS_LIST(X)                                                        \
  X(WQLOSSLESS_ERR_NULL_POINTER, "block codec was given a null pointer")                 \
  X(WQLOSSLESS_ERR_BAD_HANDLE, "block codec handle is not live")                         \
  X(WQLOSSLESS_ERR_NO_HANDLES, "every block codec handle is in use")                     \
  X(WQLOSSLESS_ERR_NO_MEMORY, "block codec is out of memory")                            \
  X(WQLOSSLESS_ERR_MALFORMED, "compressed block is damaged or cut short")                \
  X(WQLOSSLESS_ERR_TOO_LARGE, "compressed block expands past its room")                  \
  X(WQLOSSLESS_ERR_BAD_INFO, "block information record has the wrong size")              \
  X(WQLOSSLESS_ERR_CAPACITY, "room for the compressed block is too small")              \
  X(WQLOSSLESS_ERR_BAD_METHOD, "block codec has no such coding method")                  \
  X(WQLOSSLESS_ERR_NOT_MUSIC, "block is not sub-block data the music method carries")

// Every status of the library, in the order above.
#define WQMD_ALL_STATUS_LISTS(X) WQMD_STATUS_LIST(X) WQMD_EXT_STATUS_LIST(X) WQLOSSLESS_STATUS_LIST(X)
