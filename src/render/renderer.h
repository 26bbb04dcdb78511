// The offline renderer: a whole Kru stream played into the offline
// synthesizer, each message at the frame of its own time in the music (the
// synthesizer's block nearest to it), not on a player's tick, and the audio
// handed to the host as it pulls frames.  After the last message the
// synthesizer is reset, as an output is at the end of a play, and rings out
// until no voice sounds, for at most the ring-out cap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "format/raw_decoder.h"
#include "platform/offline_synth.h"

namespace wqmd {

// The messages of a stream in order, each with its time from the start of
// the music in microseconds: the decoder's milliseconds with the fraction it
// carries, so that a time is the event's own, not its millisecond.
struct EventCursor {
  RawDecoder* decoder = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint64_t ms = 0;
};

// WQMD_OK with the stream's bytes in data[0, size) (kept by the caller).
uint32_t CursorOpen(EventCursor* cursor, const uint8_t* data, uint32_t size);
void CursorClose(EventCursor* cursor);
// WQMD_OK with the next message; WQMD_ST_NO_DATA after the last; a status of
// the decoder for a stream it refuses.
uint32_t CursorNext(EventCursor* cursor, uint32_t* message, uint64_t* timeUs);

struct RenderSetup {
  platform::OfflineSynthSetup synth;
  uint32_t ringOutMs = 5000;
};

struct Renderer {
  uint8_t* stream = nullptr;  // the host's bytes, copied
  uint32_t streamSize = 0;
  EventCursor cursor;
  std::unique_ptr<platform::OfflineSynth> synth;
  uint32_t block = 64;

  // The next message and the frame it is played at.
  bool pending = false;
  uint32_t pendingMessage = 0;
  uint64_t pendingFrame = 0;

  uint64_t position = 0;      // frames rendered
  uint64_t musicFrames = 0;   // where the reset goes: the block after the last message's
  uint64_t capFrame = 0;      // the end of the longest ring-out
  bool reset = false;         // the music is over; the ring-out runs
  bool done = false;

  uint32_t leadInMs = 0;
  uint32_t musicMs = 0;
  uint32_t events = 0;
  uint32_t played = 0;
  uint64_t clipped = 0;
  float peak = 0;
  float scratch[2 * 1024];    // the float frames of an int16 pull
};

// A renderer on a copy of stream[0, size): the stream is decoded once here,
// so that a stream the decoder refuses is refused before any audio.  problem
// says why it failed; WQMD_ERR_NO_OUTPUT where the synthesizer did not open.
uint32_t RenderOpen(Renderer** out, const uint8_t* stream, uint32_t size, const RenderSetup& setup,
                    std::string* problem);
// The same on the synthesizer that makeSynth gives (null, with why, when it
// cannot), once the stream has decoded.
using SynthMaker = std::function<std::unique_ptr<platform::OfflineSynth>(std::string* why)>;
uint32_t RenderOpenOn(Renderer** out, const uint8_t* stream, uint32_t size, uint32_t ringOutMs,
                      const SynthMaker& makeSynth, std::string* problem);
void RenderClose(Renderer* renderer);

// Up to count frames of interleaved stereo; *written is below count only
// once the ring-out has ended.
uint32_t RenderFloat(Renderer* renderer, float* frames, uint32_t count, uint32_t* written);
// The same frames at 16 bits, full scale held where the float ones pass it.
uint32_t RenderInt16(Renderer* renderer, int16_t* frames, uint32_t count, uint32_t* written);

// The frame a time in microseconds falls on at the rate, rounded.
uint64_t FrameOfUs(uint64_t us, uint32_t rate);

}  // namespace wqmd
