// Exported functions of the offline render: each checks its arguments and
// calls the internal operation; a render needs no engine.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "render/renderer.h"
#include "wqmd.h"
#include "wqmd_ext.h"

using wqmd::Renderer;

namespace {

Renderer* FromHandle(WqMDRenderHandle handle) { return reinterpret_cast<Renderer*>(handle); }

void CopyText(const std::string& text, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  // The size counts the closing NUL, so a size of 8 turns "an empty stream" into "an empt".
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The host's record, no more of it than it says it holds; the fields it
// does not cover keep their defaults.
WqMDRenderConfig ReadConfig(const WqMDRenderConfig* config) {
  // The defaults go in before the host's bytes are copied over them; set afterwards, they would
  // replace what the host chose.
  WqMDRenderConfig copy{};
  copy.size = sizeof copy;
  copy.gain = -1;
  copy.ringOutMs = 5000;
  uint32_t size = 0;
  // Reads the size from the record's first bytes, so size must stay the first field and the host
  // must supply at least that much.
  std::memcpy(&size, config, sizeof size);
  // Copies the smaller of the two sizes: a shorter record leaves the later fields at their
  // defaults, and the excess of a longer one is ignored.
  std::memcpy(&copy, config, std::min<size_t>(size, sizeof copy));
  return copy;
}

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDRenderOpen(WqMDRenderHandle* handleOut, const void* stream, uint32_t streamSize,
                                             const WqMDRenderConfig* config, char* problem, uint32_t problemSize) {
  // Both outputs are reset before any check, so after a success the problem text is empty and
  // after a refusal the handle is null.
  CopyText("", problem, problemSize);
  if (handleOut) *handleOut = nullptr;
  auto refuse = [&](uint32_t status, const char* why) {
    CopyText(why, problem, problemSize);
    return status;
  };
  if (handleOut == nullptr || stream == nullptr || config == nullptr) return refuse(WQMD_ERR_BAD_PARAM, "a null argument");
  if (streamSize == 0) return refuse(WQMD_ERR_BAD_SIZE, "an empty stream");
  // From here on only this copy is used, so the values checked are the ones the renderer gets.
  const WqMDRenderConfig read = ReadConfig(config);
  // A rate of 0 skips the range test and is handed to the synth setup as it is. Both limits are
  // included: 8000 passes, 7999 does not.
  if (read.sampleRate != 0 && (read.sampleRate < 8000 || read.sampleRate > 96000)) {
    return refuse(WQMD_ERR_BAD_PARAM, "a sample rate outside 8000 to 96000 Hz");
  }
  // Written as a negation so that NaN is refused too: NaN <= 10 is false, while NaN > 10 would be
  // false as well and let it through. Negative gains pass, among them the default of -1.
  if (!(read.gain <= 10)) return refuse(WQMD_ERR_BAD_PARAM, "a gain above 10");
  if ((read.flags & ~WQMD_RENDER_VERBOSE) != 0) return refuse(WQMD_ERR_BAD_PARAM, "an unknown flag");
  // Exceptions must not cross the C interface. The block covers the string copies as well as the
  // open itself.
  try {
    wqmd::RenderSetup setup;
    // A std::string must not be built from a null pointer, so a null name becomes an empty one.
    setup.synth.soundFont = read.soundFont != nullptr ? read.soundFont : "";
    setup.synth.sampleRate = read.sampleRate;
    setup.synth.gain = read.gain;
    setup.synth.verbose = (read.flags & WQMD_RENDER_VERBOSE) != 0;
    setup.ringOutMs = read.ringOutMs;
    std::string why;
    Renderer* renderer = nullptr;
    const uint32_t status =
        wqmd::RenderOpen(&renderer, static_cast<const uint8_t*>(stream), streamSize, setup, &why);
    // RenderOpen's own explanation goes to the host, cut to the host's buffer.
    if (status != WQMD_OK) return refuse(status, why.c_str());
    *handleOut = reinterpret_cast<WqMDRenderHandle>(renderer);
    return WQMD_OK;
  } catch (...) {
    return refuse(WQMD_ERR_NO_MEMORY, "out of memory");
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDRenderFloat(WqMDRenderHandle handle, float* frames, uint32_t maxFrames,
                                              uint32_t* framesOut) {
  if (framesOut) *framesOut = 0;
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  if (frames == nullptr && maxFrames != 0) return WQMD_ERR_BAD_PARAM;
  // The count goes to a local first and reaches the host only on WQMD_OK; after a failure
  // framesOut stays 0, whatever was written to the buffer.
  uint32_t written = 0;
  const uint32_t status = wqmd::RenderFloat(FromHandle(handle), frames, maxFrames, &written);
  if (framesOut && status == WQMD_OK) *framesOut = written;
  return status;
}

WQMD_EXPORT uint32_t WQMD_API WqMDRenderInt16(WqMDRenderHandle handle, int16_t* frames, uint32_t maxFrames,
                                              uint32_t* framesOut) {
  if (framesOut) *framesOut = 0;
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  // Null frames are accepted with maxFrames 0, and that call still reaches RenderInt16.
  if (frames == nullptr && maxFrames != 0) return WQMD_ERR_BAD_PARAM;
  uint32_t written = 0;
  const uint32_t status = wqmd::RenderInt16(FromHandle(handle), frames, maxFrames, &written);
  if (framesOut && status == WQMD_OK) *framesOut = written;
  return status;
}

WQMD_EXPORT uint32_t WQMD_API WqMDRenderGetReport(WqMDRenderHandle handle, WqMDRenderReport* report) {
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  if (report == nullptr) return WQMD_ERR_BAD_PARAM;
  const Renderer& renderer = *FromHandle(handle);
  uint32_t size = 0;
  // The host's size must be read before the record is cleared below, as it sets how many bytes may
  // be written.
  std::memcpy(&size, report, sizeof size);
  WqMDRenderReport filled{};
  // This is the library's record size, so it replaces the host's figure when the record is copied
  // out.
  filled.size = sizeof filled;
  filled.sampleRate = renderer.synth->SampleRate();
  filled.events = renderer.events;
  filled.played = renderer.played;
  filled.leadInMs = renderer.leadInMs;
  filled.musicMs = renderer.musicMs;
  filled.musicFrames = renderer.musicFrames;
  filled.frames = renderer.position;
  filled.clippedSamples = renderer.clipped;
  filled.peak = renderer.peak;
  filled.done = renderer.done ? 1 : 0;
  // Only the pointer is stored, not a copy of the text, so the host must not use it after
  // WqMDRenderClose.
  filled.soundFont = renderer.synth->SoundFont().c_str();
  // Clears the host's whole record first: a record longer than the library's reads as zero past
  // the known fields, and a shorter one is cut by the copy that follows.
  std::memset(static_cast<void*>(report), 0, size);
  std::memcpy(static_cast<void*>(report), &filled, std::min<size_t>(size, sizeof filled));
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDRenderClose(WqMDRenderHandle handle) {
  // Unlike WqMDRawClose, closing a null handle is answered with an error.
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  wqmd::RenderClose(FromHandle(handle));
  return WQMD_OK;
}

}  // extern "C"
