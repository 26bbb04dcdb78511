/*
 * Drives a render from stream to file: it opens the output, then the synthesis, and pulls blocks
 * of float samples from the one into the other until no more frames come. The file is then
 * finished and the closing figures are copied into the result. An early return leaves cleanup to
 * the destructors of the audio file and the render handle.
 */
#include "render.h"

#include <algorithm>
#include <cmath>

#include "progress.h"
#include "stop_signal.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {
namespace {

constexpr uint32_t kChunkFrames = 4096;

// Closes the render on every way out of RenderToFile. operator& hands out the inner handle for
// WqMDRenderOpen to fill, so an object is meant for one open.
class RenderHandle {
 public:
  ~RenderHandle() {
    if (handle_ != nullptr) WqMDRenderClose(handle_);
  }
  WqMDRenderHandle* operator&() { return &handle_; }
  WqMDRenderHandle get() const { return handle_; }

 private:
  WqMDRenderHandle handle_ = nullptr;
};

WqMDRenderReport ReportOf(WqMDRenderHandle handle) {
  WqMDRenderReport report{};
  report.size = sizeof report;
  WqMDRenderGetReport(handle, &report);
  return report;
}

}  // namespace

bool RenderToFile(const std::vector<uint8_t>& kru, const RenderOptions& options, const std::string& output,
                  const std::vector<FileId>& inputs, uint32_t durationMs, RenderResult* result, std::string* error,
                  Progress* progress) {
  *result = RenderResult{};
  WqMDRenderConfig config{};
  config.size = sizeof config;
  config.sampleRate = options.sampleRate;
  config.gain = options.gain;
  config.soundFont = options.soundFont.empty() ? nullptr : options.soundFont.c_str();
  config.ringOutMs = kRingOutCapMs;
  config.flags = options.verbose ? WQMD_RENDER_VERBOSE : 0;
  // The output is checked first: a render never starts for a file it may
  // not write.
  AudioFile file;
  if (!file.Open(output, inputs, error, options.force ? ReadOnlyFile::kReplace : ReadOnlyFile::kRefuseNamingForce)) {
    return false;
  }
  result->shown = file.shown();
  result->inPlace = file.InPlace();
  RenderHandle render;
  char problem[1024];
  const uint32_t opened = WqMDRenderOpen(&render, kru.data(), static_cast<uint32_t>(kru.size()), &config, problem,
                                         sizeof problem);
  if (opened != WQMD_OK) {
    // status is set just when the library refuses the stream or the synthesis fails; for output
    // errors and stops it stays 0.
    result->status = opened;
    *error = problem;
    return false;
  }
  WqMDRenderReport report = ReportOf(render.get());
  result->sampleRate = report.sampleRate;
  result->leadInMs = report.leadInMs;
  result->soundFont = report.soundFont;

  // The rate comes from the report, since options.sampleRate may be 0 for the default.
  if (!file.Start(options.format, report.sampleRate, 2, error)) return false;
  std::vector<float> samples(size_t{kChunkFrames} * 2);
  for (;;) {
    // Looked at once per block, about 93 ms of music at 44100 Hz. error is left untouched, so
    // callers tell a stop by result->stopped.
    if (StopSignal() != 0) {
      result->stopped = true;
      file.Abandon();
      return false;
    }
    uint32_t frames = 0;
    const uint32_t status = WqMDRenderFloat(render.get(), samples.data(), kChunkFrames, &frames);
    if (status != WQMD_OK) {
      result->status = status;
      file.Abandon();
      *error = std::string("the synthesis failed: ") + WqMDStatusText(status);
      return false;
    }
    if (frames == 0) break;
    if (!file.Write(samples.data(), frames, error)) return false;
    result->frames += frames;
    // Frames become milliseconds: 88200 frames at 44100 Hz are 2000 ms.
    if (progress != nullptr) progress->Update("synthesizing", result->frames * 1000 / report.sampleRate, durationMs);
  }
  if (!file.Finish(error)) return false;
  // Read again, because the peak, clipping and frame counts are complete only after the last
  // block.
  report = ReportOf(render.get());
  result->messages = report.played;
  result->clipped = report.clippedSamples;
  result->peak = report.peak;
  // The min keeps the unsigned subtraction from wrapping when fewer frames than musicFrames were
  // made. With 441000 frames, 396900 of them music, the ring-out is 1000 ms.
  result->ringOutMs = static_cast<uint32_t>((report.frames - std::min(report.frames, report.musicFrames)) * 1000 /
                                            report.sampleRate);
  return true;
}

}  // namespace wqmd::cli
