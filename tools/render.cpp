#include "render.h"

#include <algorithm>

#include "progress.h"
#include "stop_signal.h"
#include "wav_writer.h"
#include "wqmd.h"
#include "wqmd_sim.h"

#ifdef WQMD_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace wqmd::cli {
namespace {

constexpr uint32_t kHeartbeatMs = 10;
// How far past its stored playing time a play may run before it counts as
// stuck: the breaks and the draining of the ring take a few seconds at most.
constexpr uint32_t kOverrunMs = 60000;

}  // namespace

uint32_t LeadInMs(const std::vector<uint8_t>& kru) {
  WqMDRawHandle handle = nullptr;
  const WqMDRawOpenRecord open = {sizeof(WqMDRawOpenRecord), 0};
  if (WqMDRawOpen(&handle, &open) != WQMD_OK) return 0;
  const uint8_t* data = kru.data();
  auto left = static_cast<uint32_t>(kru.size());
  uint32_t lead = 0;
  for (;;) {
    WqMDMidiEvent event{};
    uint32_t count = 0;
    uint32_t consumed = 0;
    if (WqMDRawDecode(handle, data, left, &event, 1, &count, &consumed) != WQMD_OK) break;
    if (count == 1) {
      lead = event.delay;
      break;
    }
    if (consumed == 0) break;
    data += consumed;
    left -= consumed;
  }
  WqMDRawClose(handle);
  return lead;
}

uint32_t PlayOnVirtualClock(const std::vector<uint8_t>& kru, VirtualPlay* play, std::string* problem,
                            Progress* progress) {
  *play = VirtualPlay{};
  WqSimActivate();
  WqSimProcessAttach();
  uint32_t id = 0;
  uint32_t status = WqMDOpen(&id);
  if (status != WQMD_OK) {
    *problem = "cannot open a stream";
    WqSimProcessDetach();
    return status;
  }
  auto fail = [&](const char* what, uint32_t failed) {
    *problem = what;
    WqMDClose(id);
    WqSimProcessDetach();
    return failed;
  };

  // Whole records are consumed; an incomplete last record is left over.
  size_t offset = 0;
  while (offset < kru.size()) {
    uint32_t consumed = 0;
    status = WqMDInputStream(id, kru.data() + offset, static_cast<uint32_t>(kru.size() - offset), &consumed);
    if (status != WQMD_OK) return fail("the engine refused the stream", status);
    if (consumed == 0) break;
    offset += consumed;
  }
  WqMDSetEOFMark(id);
  WqMDStreamReport report{};
  WqMDGetReport(id, &report, sizeof report);
  const uint32_t stored = report.storedMs;

  WqSimClearCalls();
  const uint32_t start = WqSimClock();
  status = WqMDStartPlay(id, 0);
  if (status != WQMD_OK) return fail("cannot start the play", status);
  WqMDHeartbeat();
  for (;;) {
    WqMDGetReport(id, &report, sizeof report);
    if (report.state == WQMD_STATE_STOPPED) break;
    if (StopSignal() != 0) {
      play->stopped = true;
      uint32_t playedMs = 0;
      WqMDTerminatePlay(id, &playedMs);
      break;
    }
    if (progress != nullptr) progress->Update("playing", WqSimClock() - start, stored);
    if (WqSimClock() - start > stored + kOverrunMs) return fail("the play did not end", WQMD_ERR_NOT_PLAYING);
    WqSimAdvance(kHeartbeatMs);
    WqMDHeartbeat();
  }

  std::vector<WqSimCall> calls(4096);
  const uint32_t total = WqSimCallCount();
  for (uint32_t first = 0; first < total;) {
    const uint32_t n = WqSimCalls(first, calls.data(), static_cast<uint32_t>(calls.size()));
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      const WqSimCall& call = calls[i];
      if (call.op == WQSIM_MIDI_SHORTMSG) {
        play->messages.push_back({call.time - start, call.arg1});
      } else if (call.op == WQSIM_MIDI_RESET && call.result == 0) {
        play->messages.push_back({call.time - start, kResetMark});
      } else if (call.op == WQSIM_MIDI_CLOSE) {
        play->endMs = call.time - start;
      }
    }
    first += n;
  }
  if (play->endMs == 0 && !play->messages.empty()) play->endMs = play->messages.back().ms;
  WqSimClearCalls();
  WqMDClose(id);
  WqSimProcessDetach();
  return WQMD_OK;
}

#ifdef WQMD_HAVE_FLUIDSYNTH

namespace {

void Apply(fluid_synth_t* synth, uint32_t message) {
  if (message == kResetMark) {
    for (int channel = 0; channel < 16; ++channel) fluid_synth_cc(synth, channel, 64, 0);
    fluid_synth_all_notes_off(synth, -1);
    return;
  }
  const int status = static_cast<int>(message & 0xFF);
  const int channel = status & 0x0F;
  const int d1 = static_cast<int>((message >> 8) & 0x7F);
  const int d2 = static_cast<int>((message >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, channel, d1); break;
    case 0x90: fluid_synth_noteon(synth, channel, d1, d2); break;
    case 0xA0: fluid_synth_key_pressure(synth, channel, d1, d2); break;
    case 0xB0: fluid_synth_cc(synth, channel, d1, d2); break;
    case 0xC0: fluid_synth_program_change(synth, channel, d1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, channel, d1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, channel, d1 | (d2 << 7)); break;
    default: break;
  }
}

struct SynthParts {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  ~SynthParts() {
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }
};

uint32_t DefaultSampleRate() {
  fluid_settings_t* settings = new_fluid_settings();
  double rate = 44100;
  if (settings != nullptr) {
    fluid_settings_getnum_default(settings, "synth.sample-rate", &rate);
    delete_fluid_settings(settings);
  }
  return static_cast<uint32_t>(rate);
}

}  // namespace

uint32_t RenderSampleRate(const RenderOptions& options) {
  return options.sampleRate != 0 ? options.sampleRate : DefaultSampleRate();
}

bool RenderToWav(const VirtualPlay& play, const RenderOptions& options, WavWriter* wav, RenderResult* result,
                 std::string* error, Progress* progress) {
  *result = RenderResult{};
  SynthParts parts;
  parts.settings = new_fluid_settings();
  if (parts.settings == nullptr) {
    *error = "cannot create the synthesizer's settings";
    return false;
  }
  // Rendering to a file runs no audio thread and needs no locking.
  fluid_settings_setint(parts.settings, "synth.threadsafe-api", 0);
  const uint32_t sampleRate = RenderSampleRate(options);
  if (fluid_settings_setnum(parts.settings, "synth.sample-rate", sampleRate) == FLUID_FAILED) {
    *error = "the synthesizer does not take a sample rate of " + std::to_string(sampleRate) + " Hz";
    return false;
  }
  if (options.gain >= 0 && fluid_settings_setnum(parts.settings, "synth.gain", options.gain) == FLUID_FAILED) {
    *error = "the synthesizer does not take that gain";
    return false;
  }
  parts.synth = new_fluid_synth(parts.settings);
  if (parts.synth == nullptr) {
    *error = "cannot create the synthesizer";
    return false;
  }
  if (fluid_synth_sfload(parts.synth, options.soundFont.c_str(), 1) == FLUID_FAILED) {
    *error = "cannot load the SoundFont " + options.soundFont;
    return false;
  }

  constexpr size_t kChunk = 4096;
  std::vector<int16_t> buffer(kChunk * 2);
  int16_t* samples = buffer.data();
  uint64_t written = 0;
  auto frameAt = [sampleRate](uint64_t ms) { return ms * sampleRate / 1000; };
  const uint64_t totalMs = uint64_t{options.leadInMs} + play.endMs;
  auto renderChunk = [&](uint64_t upTo) {
    const int n = static_cast<int>(std::min<uint64_t>(kChunk, upTo - written));
    fluid_synth_write_s16(parts.synth, n, samples, 0, 2, samples, 1, 2);
    if (!wav->Write(samples, static_cast<size_t>(n), error)) return false;
    written += static_cast<uint64_t>(n);
    if (progress != nullptr) progress->Update("synthesizing", written * 1000 / sampleRate, totalMs);
    return true;
  };
  auto renderUntil = [&](uint64_t frame) {
    while (written < frame) {
      if (StopSignal() != 0) return false;
      if (!renderChunk(frame)) return false;
    }
    return true;
  };
  auto stopped = [&]() {
    result->stopped = StopSignal() != 0;
    return false;
  };

  for (const TimedMessage& timed : play.messages) {
    if (!renderUntil(frameAt(uint64_t{options.leadInMs} + timed.ms))) return stopped();
    Apply(parts.synth, timed.message);
  }
  const uint64_t end = frameAt(totalMs);
  if (!renderUntil(end)) return stopped();
  // Ring out: the releases and reverberation of the last notes, until no
  // voice sounds, at most kRingOutCapMs.
  const uint64_t cap = end + frameAt(kRingOutCapMs);
  while (written < cap && fluid_synth_get_active_voice_count(parts.synth) > 0) {
    if (StopSignal() != 0) return stopped();
    if (!renderChunk(std::min<uint64_t>(cap, written + 1024))) return false;
  }
  result->frames = written;
  result->sampleRate = sampleRate;
  result->ringOutMs = static_cast<uint32_t>((written - end) * 1000 / sampleRate);
  return true;
}

#else

uint32_t RenderSampleRate(const RenderOptions& options) { return options.sampleRate != 0 ? options.sampleRate : 44100; }

bool RenderToWav(const VirtualPlay&, const RenderOptions&, WavWriter*, RenderResult* result, std::string* error,
                 Progress*) {
  *result = RenderResult{};
  *error = "this wqmd was built without the synthesizer (FluidSynth)";
  return false;
}

#endif

}  // namespace wqmd::cli
