// Playing on the simulation: a stream arrives in pieces while it plays, with
// the heartbeat between clock steps, perhaps a second stream started over it,
// and is stopped or ends; a device handle plays events taken from the same
// bytes.  From the journal: nothing is sent to an output that is not open,
// and no note is left sounding once a play or a device has stopped (a note
// ends with its note-off, an all-notes-off or all-sound-off of its channel, or
// a reset of the output).
//
// Input: 16 control bytes (see below), then the stream bytes.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "fuzz_support.h"

namespace {

using wqfuzz::Bytes;

// What the outputs of the journal are doing, call by call.
class OutputWatch {
 public:
  void CatchUp() {
    for (const WqSimCall& call : wqfuzz::JournalFrom(seen_)) Take(call);
    seen_ = WqSimCallCount();
  }
  // On every open output, or on the one given.
  void ExpectSilence(const char* when, uint32_t only = 0) {
    CatchUp();
    for (const auto& [handle, notes] : sounding_) {
      if (only != 0 && handle != only) continue;
      FUZZ_CHECK(notes.empty(), "%s: %zu notes still sound on output %u (first: channel %u note %u)", when,
                 notes.size(), handle, *notes.begin() >> 8, *notes.begin() & 0x7F);
    }
  }
  // The output opened last.
  uint32_t LastOpened() {
    CatchUp();
    return lastOpened_;
  }

 private:
  void Take(const WqSimCall& call) {
    switch (call.op) {
      case WQSIM_MIDI_OPEN:
        if (call.result == 0) {
          sounding_[call.arg1].clear();
          lastOpened_ = call.arg1;
        }
        break;
      case WQSIM_MIDI_CLOSE: {
        auto it = sounding_.find(call.arg0);
        FUZZ_CHECK(it != sounding_.end(), "close of output %u, which is not open", call.arg0);
        FUZZ_CHECK(it->second.empty(), "output %u closed with %zu notes sounding", call.arg0, it->second.size());
        if (call.result == 0) sounding_.erase(it);
        break;
      }
      case WQSIM_MIDI_RESET: {
        auto it = sounding_.find(call.arg0);
        FUZZ_CHECK(it != sounding_.end(), "reset of output %u, which is not open", call.arg0);
        if (call.result == 0) it->second.clear();
        break;
      }
      case WQSIM_MIDI_SHORTMSG: {
        auto it = sounding_.find(call.arg0);
        FUZZ_CHECK(it != sounding_.end(), "message 0x%06x sent to output %u, which is not open", call.arg1,
                   call.arg0);
        Sound(&it->second, call.arg1);
        break;
      }
      default:
        break;
    }
  }
  static void Sound(std::set<uint32_t>* notes, uint32_t message) {
    const uint32_t status = message & 0xFF;
    const uint32_t channel = status & 0x0F;
    const uint32_t data1 = (message >> 8) & 0x7F;
    const uint32_t data2 = (message >> 16) & 0x7F;
    const uint32_t key = channel << 8 | data1;
    switch (status & 0xF0) {
      case 0x90:
        if (data2 != 0) {
          notes->insert(key);
          break;
        }
        [[fallthrough]];
      case 0x80:
        notes->erase(key);
        break;
      case 0xB0:
        if (data1 == 120 || data1 == 123) {
          notes->erase(notes->lower_bound(channel << 8), notes->lower_bound((channel + 1) << 8));
        }
        break;
      default:
        break;
    }
  }

  uint32_t seen_ = 0;
  uint32_t lastOpened_ = 0;
  std::map<uint32_t, std::set<uint32_t>> sounding_;  // open output handle -> channel << 8 | note
};

struct Script {
  uint32_t seed, largestPiece, startMs, playCount, stepMs, playMs, stopHow, secondAt, holdDevice;
};

void PlayStreams(const uint8_t* stream, uint32_t length, const Script& script, OutputWatch* watch) {
  uint32_t first = 0;
  uint32_t second = 0;
  FUZZ_CHECK(WqMDOpen(&first) == WQMD_OK, "open");
  FUZZ_CHECK(WqMDOpen(&second) == WQMD_OK, "open");
  const uint32_t count = script.playCount;
  FUZZ_CHECK_STATUS(WqMDSetPlayParameters(first, &count, sizeof count), "WqMDSetPlayParameters");
  if (script.holdDevice) FUZZ_CHECK_STATUS(WqMDGetDevice(first), "WqMDGetDevice");

  // The second stream holds the whole of the bytes from the start.
  uint32_t consumed = 0;
  FUZZ_CHECK_STATUS(WqMDInputStream(second, stream, length, &consumed), "WqMDInputStream");
  FUZZ_CHECK_STATUS(WqMDSetEOFMark(second), "WqMDSetEOFMark");

  wqfuzz::Pieces pieces(script.seed, script.largestPiece);
  Bytes pending;
  uint32_t at = 0;
  bool started = false;
  for (uint32_t elapsed = 0; elapsed < script.playMs; elapsed += script.stepMs) {
    if (at < length) {
      const uint32_t take = std::min(pieces.Next(), length - at);
      pending.insert(pending.end(), stream + at, stream + at + take);
      at += take;
      const uint32_t status =
          WqMDInputStream(first, pending.data(), static_cast<uint32_t>(pending.size()), &consumed);
      FUZZ_CHECK_STATUS(status, "WqMDInputStream");
      if (status == WQMD_OK) pending.erase(pending.begin(), pending.begin() + consumed);
      if (at == length) FUZZ_CHECK_STATUS(WqMDSetEOFMark(first), "WqMDSetEOFMark");
    }
    if (!started) {
      FUZZ_CHECK_STATUS(WqMDStartPlay(first, script.startMs), "WqMDStartPlay");
      started = true;
    }
    if (script.secondAt != 0 && elapsed / script.stepMs == script.secondAt) {
      FUZZ_CHECK_STATUS(WqMDStartPlay(second, 0), "WqMDStartPlay");
    }
    WqSimAdvance(script.stepMs);
    WqMDHeartbeat();
    WqMDPlayerStatus status{};
    FUZZ_CHECK_STATUS(WqMDStatus(&status, sizeof status), "WqMDStatus");
    if (!status.playing) watch->ExpectSilence("while nothing plays");
  }

  uint32_t position = 0;
  switch (script.stopHow % 4) {
    case 0:
      FUZZ_CHECK_STATUS(WqMDTerminatePlay(first, &position), "WqMDTerminatePlay");
      FUZZ_CHECK_STATUS(WqMDTerminatePlay(second, &position), "WqMDTerminatePlay");
      if (!script.holdDevice) watch->ExpectSilence("after WqMDTerminatePlay");
      break;
    case 1:
      FUZZ_CHECK_STATUS(WqMDClose(first), "WqMDClose");
      FUZZ_CHECK_STATUS(WqMDClose(second), "WqMDClose");
      break;
    default:
      break;  // left to the shut-down
  }
  if (script.holdDevice) FUZZ_CHECK_STATUS(WqMDReleaseDevice(first), "WqMDReleaseDevice");
}

// Events for a device handle straight from the bytes: 12 to an event, with
// the delay cut to under a second.
void PlayDevice(const uint8_t* stream, uint32_t length, const Script& script, OutputWatch* watch) {
  std::vector<WqMDMidiEvent> events(length / 12);
  for (size_t i = 0; i < events.size(); ++i) {
    std::memcpy(&events[i], stream + 12 * i, 12);
    events[i].delay %= 1000;
  }
  WqMDDeviceConfig config{sizeof config, 1 + script.seed % 8, 1 + (script.seed >> 8) % 64};
  WqMDDeviceHandle device = nullptr;
  const uint32_t open = WqMDDeviceOpen(&device, &config);
  FUZZ_CHECK_STATUS(open, "WqMDDeviceOpen");
  if (open != WQMD_OK) return;
  // The player may still be playing on an output of its own.
  const uint32_t output = watch->LastOpened();
  size_t at = 0;
  bool started = false;
  for (uint32_t elapsed = 0; elapsed < script.playMs; elapsed += script.stepMs) {
    if (at < events.size()) {
      uint32_t taken = 0;
      const uint32_t status = WqMDDeviceInput(device, events.data() + at, static_cast<uint32_t>(events.size() - at),
                                              script.startMs, &taken);
      FUZZ_CHECK_STATUS(status, "WqMDDeviceInput");
      FUZZ_CHECK(taken <= events.size() - at, "took %u of %zu events", taken, events.size() - at);
      at += taken;
    }
    if (!started) {
      FUZZ_CHECK_STATUS(WqMDDeviceStartPlay(device), "WqMDDeviceStartPlay");
      started = true;
    }
    WqSimAdvance(script.stepMs);
    WqMDDeviceReport report{sizeof report, 0, 0, 0};
    FUZZ_CHECK_STATUS(WqMDDeviceGetReport(device, &report), "WqMDDeviceGetReport");
  }
  if (script.stopHow & 4) {
    uint32_t played = 0;
    FUZZ_CHECK_STATUS(WqMDDeviceStopPlay(device, &played), "WqMDDeviceStopPlay");
    watch->ExpectSilence("after WqMDDeviceStopPlay", output);
  }
  FUZZ_CHECK(WqMDDeviceClose(device) == WQMD_OK, "device close");
  watch->ExpectSilence("after WqMDDeviceClose", output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return -1;
  wqfuzz::Control control(data, size, 16);
  Script script{};
  script.seed = control.U32();
  script.largestPiece = 1u << (control.Byte() % 14);
  script.startMs = control.U16() % 20000;
  script.playCount = 1 + control.Byte() % 3;
  script.stepMs = 1 + control.Byte() % 40;
  script.playMs = 500 + control.U16() % 6000;  // a few virtual seconds
  script.stopHow = control.Byte();
  script.secondAt = control.Byte() % 64;
  script.holdDevice = control.Byte() & 1;
  const uint8_t* stream = control.rest();
  const uint32_t length = control.restSize();

  OutputWatch watch;
  {
    wqfuzz::SimEngine engine;
    PlayStreams(stream, length, script, &watch);
    PlayDevice(stream, length, script, &watch);
    watch.CatchUp();
  }
  watch.ExpectSilence("after shut-down");
  return 0;
}
