/*
 * Turns a stream of timed messages into stereo audio on demand, paced by frame counts instead of a
 * clock. RenderOpenOn decodes the whole stream once to check it and find its end, then reopens the
 * cursor for playing. From there RenderFloat alternates between PlayDue, which sends the messages
 * due at the current position, and FramesUntilDue, which says how far the synthesizer may run
 * before the next stop; RenderInt16 converts what RenderFloat yields. The Renderer holds all the
 * state between pulls, so a pull continues where the last one ended.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "frame/memory.h"
#include "wqmd.h"

namespace wqmd {
namespace {

// The ring-out looks whether a voice still sounds every this many frames
// after the music's end, counted from it, so that where it stops depends on
// nothing but the music (not on how the host pulls).
constexpr uint64_t kRingOutStep = 1024;

// Rounds to the nearest multiple of the block, halves upwards: with a block of 64, frame 95 goes
// to 64 and frame 96 to 128. The block must not be 0.
uint64_t Placed(const Renderer& renderer, uint64_t us) {
  const uint64_t frame = FrameOfUs(us, renderer.synth->SampleRate());
  return (frame + renderer.block / 2) / renderer.block * renderer.block;
}

uint32_t PlayDue(Renderer* renderer) {
  // Several messages can share one frame, so the loop sends all that are due and leaves
  // pendingFrame beyond position. FramesUntilDue relies on that.
  while (renderer->pending && renderer->pendingFrame <= renderer->position) {
    renderer->synth->ShortMsg(renderer->pendingMessage);
    ++renderer->played;
    uint64_t us = 0;
    const uint32_t status = CursorNext(&renderer->cursor, &renderer->pendingMessage, &us);
    if (status == WQMD_ST_NO_DATA) {
      renderer->pending = false;
    } else if (status != WQMD_OK) {
      return status;
    } else {
      renderer->pendingFrame = Placed(*renderer, us);
    }
  }
  // The reset flag makes this happen once. A stream without events has musicFrames 0 and is reset
  // at frame 0, before any audio.
  if (!renderer->pending && !renderer->reset && renderer->position >= renderer->musicFrames) {
    renderer->synth->Reset();
    renderer->reset = true;
  }
  return WQMD_OK;
}

// How many frames may be rendered from here before something is due, 0 once
// the ring-out is over.
uint64_t FramesUntilDue(Renderer* renderer) {
  if (!renderer->reset) {
    const uint64_t next = renderer->pending ? renderer->pendingFrame : renderer->musicFrames;
    // PlayDue has run first, so next lies beyond position and the unsigned difference cannot wrap.
    return next - renderer->position;
  }
  const uint64_t since = renderer->position - renderer->musicFrames;
  if (since % kRingOutStep == 0 && !renderer->synth->Sounding()) return 0;
  if (renderer->position >= renderer->capFrame) return 0;
  // The step ends on the next multiple counted from the music's end. A pull that stopped 1500
  // frames into the ring-out has 1500 % 1024 = 476, so 548 frames follow and the next look is at
  // 2048.
  const uint64_t step = kRingOutStep - since % kRingOutStep;
  return std::min(step, renderer->capFrame - renderer->position);
}

void Measure(Renderer* renderer, const float* samples, size_t count) {
  float peak = renderer->peak;
  uint64_t clipped = 0;
  for (size_t i = 0; i < count; ++i) {
    const float level = std::fabs(samples[i]);
    peak = std::max(peak, level);
    // Counts samples, not frames: both channels of one frame can add to it. A level of exactly 1.0
    // does not count.
    clipped += level > 1.0f ? 1 : 0;
  }
  renderer->peak = peak;
  renderer->clipped += clipped;
}

}  // namespace

// Adding half the divisor rounds to the nearest frame: 1500 us at 44100 Hz is 66.15 frames, which
// gives 66.
uint64_t FrameOfUs(uint64_t us, uint32_t rate) { return (us * rate + 500000) / 1000000; }

uint32_t CursorOpen(EventCursor* cursor, const uint8_t* data, uint32_t size) {
  *cursor = EventCursor{};
  cursor->data = data;
  cursor->size = size;
  return RawOpen(&cursor->decoder, nullptr);
}

void CursorClose(EventCursor* cursor) {
  RawClose(cursor->decoder);
  *cursor = EventCursor{};
}

uint32_t CursorNext(EventCursor* cursor, uint32_t* message, uint64_t* timeUs) {
  // The decoder keeps the record it is in: once every byte is handed over,
  // the calls go on with none until it has no event left.
  for (;;) {
    MidiEvent event{};
    uint32_t count = 0;
    uint32_t consumed = 0;
    const uint32_t status = RawDecode(cursor->decoder, cursor->data + cursor->offset, cursor->size - cursor->offset,
                                      &event, 1, &count, &consumed);
    if (status != WQMD_OK) return status;
    cursor->offset += consumed;
    if (count == 1) {
      // The delays add up to whole milliseconds and the clock supplies the rest: at 250 ms, a
      // remainder of 3 over a divisor of 8 gives 250000 + 375 = 250375 us.
      cursor->ms += event.delay;
      // One event decoded: the clock holds the fraction of a millisecond
      // that this event's time carries beyond its whole milliseconds.
      const TimingClock& clock = cursor->decoder->decoder.clock;
      *message = event.message;
      *timeUs = cursor->ms * 1000 + uint64_t{clock.remainder} * 1000 / clock.divisor;
      return WQMD_OK;
    }
    if (consumed == 0) return WQMD_ST_NO_DATA;
  }
}

uint32_t RenderOpen(Renderer** out, const uint8_t* stream, uint32_t size, const RenderSetup& setup,
                    std::string* problem) {
  return RenderOpenOn(
      out, stream, size, setup.ringOutMs,
      [&setup](std::string* why) { return platform::OpenOfflineSynth(setup.synth, why); }, problem);
}

uint32_t RenderOpenOn(Renderer** out, const uint8_t* stream, uint32_t size, uint32_t ringOutMs,
                      const SynthMaker& makeSynth, std::string* problem) {
  *out = nullptr;
  auto* renderer = new (std::nothrow) Renderer;
  if (renderer == nullptr) return WQMD_ERR_NO_MEMORY;
  auto fail = [renderer, problem](uint32_t status, std::string why) {
    *problem = std::move(why);
    RenderClose(renderer);
    return status;
  };
  renderer->stream = static_cast<uint8_t*>(SystemAlloc(size));
  if (renderer->stream == nullptr) return fail(WQMD_ERR_NO_MEMORY, "out of memory");
  std::memcpy(renderer->stream, stream, size);
  renderer->streamSize = size;

  // Once through the whole stream: its refusal comes before any audio, and
  // its first and last times are known.
  uint32_t status = CursorOpen(&renderer->cursor, renderer->stream, size);
  if (status != WQMD_OK) return fail(status, "out of memory");
  uint64_t firstUs = 0;
  uint64_t lastUs = 0;
  for (;;) {
    uint32_t message = 0;
    uint64_t us = 0;
    status = CursorNext(&renderer->cursor, &message, &us);
    if (status == WQMD_ST_NO_DATA) break;
    if (status == WQMD_ERR_BAD_PARAM) return fail(status, "not a Kru stream");
    if (status != WQMD_OK) return fail(status, "the stream's music does not decode");
    if (renderer->events == 0) firstUs = us;
    lastUs = us;
    // The count stops at its maximum instead of wrapping to 0, which would make the test above
    // take a later time for the first.
    if (renderer->events < UINT32_MAX) ++renderer->events;
  }
  CursorClose(&renderer->cursor);
  renderer->leadInMs = static_cast<uint32_t>(std::min<uint64_t>(firstUs / 1000, UINT32_MAX));
  renderer->musicMs = static_cast<uint32_t>(std::min<uint64_t>(lastUs / 1000, UINT32_MAX));

  renderer->synth = makeSynth(problem);
  if (renderer->synth == nullptr) {
    const std::string why = *problem;
    return fail(WQMD_ERR_NO_OUTPUT, why);
  }
  // Placed divides by the block, so a synthesizer that reports 0 is treated as having blocks of 1.
  renderer->block = std::max<uint32_t>(1, renderer->synth->BlockFrames());
  if (renderer->events != 0) {
    // The reset follows the last message by a block, so that a last note
    // sounds before the reset releases it.
    renderer->musicFrames = Placed(*renderer, lastUs) + renderer->block;
  }
  // With the last message at 1 s, 44100 Hz and a block of 64, the message is placed at 44096,
  // musicFrames is 44160, and a ring-out of 5000 ms puts the cap at 264660.
  renderer->capFrame = renderer->musicFrames + FrameOfUs(uint64_t{ringOutMs} * 1000, renderer->synth->SampleRate());

  status = CursorOpen(&renderer->cursor, renderer->stream, size);
  if (status != WQMD_OK) return fail(status, "out of memory");
  uint64_t us = 0;
  status = CursorNext(&renderer->cursor, &renderer->pendingMessage, &us);
  if (status == WQMD_OK) {
    renderer->pending = true;
    renderer->pendingFrame = Placed(*renderer, us);
  } else if (status != WQMD_ST_NO_DATA) {
    return fail(status, "the stream's music does not decode");
  }
  *out = renderer;
  return WQMD_OK;
}

void RenderClose(Renderer* renderer) {
  if (renderer == nullptr) return;
  // The cursor points into the stream's bytes, so it is closed before they are freed.
  CursorClose(&renderer->cursor);
  renderer->synth.reset();
  SystemFree(renderer->stream);
  delete renderer;
}

uint32_t RenderFloat(Renderer* renderer, float* frames, uint32_t count, uint32_t* written) {
  *written = 0;
  while (*written < count && !renderer->done) {
    const uint32_t status = PlayDue(renderer);
    if (status != WQMD_OK) return status;
    const uint64_t due = FramesUntilDue(renderer);
    if (renderer->reset && due == 0) {
      // This stays set, so later pulls return WQMD_OK with 0 frames.
      renderer->done = true;
      break;
    }
    // Cutting the run at the next due point is what lands a message on its own frame, however many
    // frames the host pulls at once.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - *written, due));
    if (n == 0) continue;  // something is due right here
    float* at = frames + size_t{*written} * 2;
    renderer->synth->RenderFloat(at, n);
    Measure(renderer, at, size_t{n} * 2);
    renderer->position += n;
    *written += n;
  }
  return WQMD_OK;
}

uint32_t RenderInt16(Renderer* renderer, int16_t* frames, uint32_t count, uint32_t* written) {
  *written = 0;
  constexpr uint32_t kScratchFrames = sizeof renderer->scratch / sizeof renderer->scratch[0] / 2;
  while (*written < count) {
    uint32_t got = 0;
    const uint32_t status =
        RenderFloat(renderer, renderer->scratch, std::min(kScratchFrames, count - *written), &got);
    if (status != WQMD_OK) return status;
    int16_t* at = frames + size_t{*written} * 2;
    for (uint32_t i = 0; i < got * 2; ++i) {
      // 1.0 becomes 32767 and -1.0 becomes -32767; -32768 is reached by louder samples alone.
      // Without the clamp a level of 1.2 would give about 39320, which an int16_t cannot hold.
      const float scaled = std::clamp(renderer->scratch[i] * 32767.0f, -32768.0f, 32767.0f);
      at[i] = static_cast<int16_t>(std::lrint(scaled));
    }
    *written += got;
    if (got == 0) break;
  }
  return WQMD_OK;
}

}  // namespace wqmd
