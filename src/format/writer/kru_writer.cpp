#include "format/writer/kru_writer.h"

#include <algorithm>
#include <cmath>

#include "format/decoder.h"
#include "format/framing.h"
#include "format/timing_clock.h"
#include "wqlossless.h"

namespace wqmd {
namespace {

constexpr uint8_t kMusicRecordType = 62;
constexpr uint8_t kEndRecord = 0xC0 | 11;  // short form, type 11
constexpr uint32_t kMaxTempo = 65535;

// The decoder's clock, adding up the delays it hands out.
struct DecoderClock {
  TimingClock timing = {kDefaultDivision, kDefaultTempo, kDefaultDivision * kDefaultTempo, 0};
  uint64_t ms = 0;

  uint32_t tempo() const { return timing.tempo; }
  uint32_t division() const { return timing.division; }
  void SetTempo(uint32_t value) { ClockSetTempo(&timing, value); }
  void SetDivision(uint32_t value) { ClockSetDivision(&timing, value); }
  void Ticks(uint64_t ticks) { ms += TicksToMs(&timing, ticks); }
  // The time the decoder has reached, its carried fraction included.
  double ExactMs() const { return static_cast<double>(ms) + static_cast<double>(timing.remainder) / timing.divisor; }
};

class StreamBuilder {
 public:
  StreamBuilder(bool compressed, std::vector<uint8_t>* out, KruWriterReport* report)
      : compressed_(compressed), out_(out), report_(report) {
    out_->assign(kWrittenFileHeader, kWrittenFileHeader + kFileHeaderSize);
  }

  void Header(uint32_t division, uint32_t tempo) {
    AddSubBlock({6, 1, 2, Lo(division), Hi(division), 3, Lo(tempo), Hi(tempo)});
  }
  void Tempo(uint32_t tempo) {
    CloseEvents();
    AddSubBlock({3, 1, 3, Lo(tempo), Hi(tempo)});
  }
  void Event(uint32_t delta, const uint8_t* message, uint32_t length) {
    uint8_t encoded[5 + 3];
    uint32_t n = 0;
    uint8_t groups[5];
    uint32_t count = 0;
    do {
      groups[count++] = static_cast<uint8_t>(delta & 0x7F);
      delta >>= 7;
    } while (delta != 0);
    while (count > 0) encoded[n++] = groups[--count];
    encoded[0] |= 0x80;
    for (uint32_t i = 0; i < length; ++i) encoded[n++] = message[i];
    if (events_.size() + n > kWriterSubBlockLimit) CloseEvents();
    if (events_.empty()) events_.push_back(2);
    events_.insert(events_.end(), encoded, encoded + n);
  }
  KruWriteStatus Finish() {
    CloseEvents();
    AddSubBlock({0, 3});
    KruWriteStatus status = FlushBlock();
    if (status != KruWriteStatus::kOk) return status;
    out_->push_back(kEndRecord);
    return status_;
  }

 private:
  static uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }
  static uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

  void CloseEvents() {
    if (events_.empty()) return;
    std::vector<uint8_t> sub;
    sub.reserve(events_.size() + 1);
    sub.push_back(static_cast<uint8_t>(events_.size() - 1));
    sub.insert(sub.end(), events_.begin(), events_.end());
    events_.clear();
    AddSubBlock(sub);
  }
  void AddSubBlock(const std::vector<uint8_t>& sub) {
    if (block_.size() + sub.size() > kWriterBlockDataLimit) {
      KruWriteStatus status = FlushBlock();
      if (status != KruWriteStatus::kOk) status_ = status;
    }
    block_.insert(block_.end(), sub.begin(), sub.end());
  }
  KruWriteStatus FlushBlock() {
    if (block_.empty()) return KruWriteStatus::kOk;
    report_->subBlockBytes += block_.size();
    std::vector<uint8_t> payload;
    if (compressed_) {
      auto length = static_cast<uint32_t>(block_.size());
      payload.assign(kCompressionMarker, kCompressionMarker + kCompressionMarkerSize);
      payload.resize(kCompressionMarkerSize + WqLosslessCompressBound(length));
      uint32_t packed = 0;
      if (WqLosslessCompressBlock(block_.data(), length, payload.data() + kCompressionMarkerSize,
                                  static_cast<uint32_t>(payload.size() - kCompressionMarkerSize),
                                  &packed) != WQLOSSLESS_OK) {
        return KruWriteStatus::kCodecFailed;
      }
      payload.resize(kCompressionMarkerSize + packed);
    } else {
      payload = block_;
    }
    block_.clear();
    // Long form: N counts the type byte and the payload, low 7 bits first.
    auto n = static_cast<uint32_t>(payload.size() + 1);
    out_->push_back(static_cast<uint8_t>(n & 0x7F));
    out_->push_back(static_cast<uint8_t>(n >> 7));
    out_->push_back(kMusicRecordType);
    out_->insert(out_->end(), payload.begin(), payload.end());
    ++report_->blocks;
    return KruWriteStatus::kOk;
  }

  bool compressed_;
  std::vector<uint8_t>* out_;
  KruWriterReport* report_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> events_;  // the open event sub-block, kind byte first
  KruWriteStatus status_ = KruWriteStatus::kOk;
};

uint32_t ClampTempo(double bpm) {
  if (!(bpm >= 1)) return 1;
  if (bpm >= kMaxTempo) return kMaxTempo;
  return static_cast<uint32_t>(bpm);
}

// The decoder's exact time is kept in [file time + 0.05, file time + 0.95] ms,
// so that the whole milliseconds it plays at lie within 1 ms of the file.
constexpr double kKeepBand = 0.45;

// Where the decoder's exact time would lie, from the centre of that band,
// after the next delta at the given tempo.
double Offset(DecoderClock clock, uint32_t tempo, uint64_t delta, double targetMs) {
  if (tempo != clock.tempo()) clock.SetTempo(tempo);
  clock.Ticks(delta);
  return clock.ExactMs() - targetMs - 0.5;
}

// A whole tempo this close to the file's drifts by at most 1 ms in 2 s.
constexpr double kSteadyDrift = 5e-4;
// Off the centre by more than this, a steady tempo takes a one-delta detour.
constexpr double kSoftBand = 0.25;

// The tempo for the next delta, whose real tempo (the file's, in beats per
// minute) is given.
//
// Where a whole tempo lies within kSteadyDrift of the real one (most files:
// sequencers store rounded whole tempos), the writer stays on it and takes
// back its slow drift with a detour: once the decoder is more than kSoftBand
// off the centre, the first delta that another tempo brings nearer the centre
// is played at that tempo, and the delta after it at the steady one again.
//
// Otherwise the two whole tempos around the real one drift apart fast, the
// one below letting the decoder fall behind, the one above letting it catch
// up: the writer keeps its tempo until the decoder would leave the band and
// then takes the one that drifts back across it, the longest run without a
// change.  When no tempo lands in the band (the file's tempo changed, or a
// long delta), the one that lands nearest the centre is taken, those that
// time this delta exactly from where the decoder stands included.
uint32_t ChooseTempo(const DecoderClock& clock, uint32_t tempo, double real, uint64_t delta, double targetMs) {
  uint32_t below = ClampTempo(real);
  uint32_t above = ClampTempo(real + 1);
  uint32_t nearest = real - below < above - real ? below : above;
  bool steady = std::fabs(real / nearest - 1) < kSteadyDrift;
  double keep = Offset(clock, tempo, delta, targetMs);

  if (steady && tempo != nearest && std::fabs(Offset(clock, nearest, delta, targetMs)) <= kKeepBand) {
    return nearest;  // back from a detour, or onto the file's new tempo
  }
  if (std::fabs(keep) <= (steady ? kSoftBand : kKeepBand)) return tempo;
  if (!steady) {
    uint32_t across = keep > 0 ? above : below;
    if (across != tempo && std::fabs(Offset(clock, across, delta, targetMs)) <= kKeepBand) return across;
  }
  double exact = 60000.0 * static_cast<double>(delta) /
                 (static_cast<double>(clock.division()) * std::max(targetMs - clock.ExactMs(), 1e-9));
  uint32_t best = tempo;
  double bestOff = std::fabs(keep);
  for (uint32_t candidate : {below, above, ClampTempo(exact), ClampTempo(exact + 1)}) {
    double off = std::fabs(Offset(clock, candidate, delta, targetMs));
    if (off < bestOff) {
      best = candidate;
      bestOff = off;
    }
  }
  // In the soft band a detour is worth its two tempo entries only when it
  // brings the decoder well back.
  if (steady && std::fabs(keep) <= kKeepBand && bestOff > kSoftBand) return tempo;
  return best;
}

// The smallest timebase for which the file's fastest tempo, expressed in
// beats of that timebase per minute, stays at most 12000: the tempo entries
// then step in parts of 1/12000 or finer (a one-second delta is timed to
// 0.05 ms), while a conversion back to a Standard MIDI File, which writes
// whole microseconds per beat (at least 5000 of them), keeps the tempo to
// 0.02%.
uint32_t FineDivision(const SmfFile& smf) {
  if (smf.timeCode) return smf.division;  // a tempo of 60 is exact already
  uint64_t fastest = smf.InitialMicrosPerQuarter();
  for (const SmfTempo& tempo : smf.tempos) fastest = std::min<uint64_t>(fastest, tempo.microsPerQuarter);
  uint64_t division = (uint64_t{5000} * smf.division + fastest - 1) / fastest;
  return static_cast<uint32_t>(std::clamp<uint64_t>(division, 1, smf.division));
}

struct Step {
  uint64_t delta;
  double targetMs;  // the file's time of the event at its end
  double real;      // the file's tempo over it, in beats per minute
};

double RealTempo(uint64_t delta, uint32_t division, double ms) {
  return 60000.0 * static_cast<double>(delta) / (static_cast<double>(division) * std::max(ms, 1e-9));
}

// How far from the file the event at the end of the step plays, at a tempo.
double PlayedError(DecoderClock clock, uint32_t tempo, const Step& step, DecoderClock* after = nullptr) {
  if (tempo != clock.tempo()) clock.SetTempo(tempo);
  clock.Ticks(step.delta);
  if (after != nullptr) *after = clock;
  return std::fabs(static_cast<double>(clock.ms) - step.targetMs);
}

void Candidates(const DecoderClock& clock, uint32_t tempo, const Step& step, uint32_t out[5]) {
  double exact = RealTempo(step.delta, clock.division(), step.targetMs - clock.ExactMs());
  out[0] = tempo;
  out[1] = ClampTempo(step.real);
  out[2] = ClampTempo(step.real + 1);
  out[3] = ClampTempo(exact);
  out[4] = ClampTempo(exact + 1);
}

constexpr double kWithin = 0.999;
constexpr size_t kLookAhead = 4;  // steps, the one being chosen included

// The least worst error the steps can reach from a clock, at any tempos.
double Reach(const DecoderClock& clock, uint32_t tempo, const Step* steps, size_t count) {
  if (count == 0) return 0;
  uint32_t candidates[5];
  Candidates(clock, tempo, steps[0], candidates);
  double best = 1e300;
  for (uint32_t candidate : candidates) {
    DecoderClock next;
    double now = PlayedError(clock, candidate, steps[0], &next);
    if (now >= best) continue;
    double cost = std::max(now, Reach(next, candidate, steps + 1, count - 1));
    best = std::min(best, cost);
    if (best < kWithin) break;
  }
  return best;
}

// Look-ahead over the choice of ChooseTempo: a step that no tempo times to
// the millisecond from the centre of the band (a long delta at a tempo far
// from a whole number, often across a tempo change of the file) may still be
// timed from the edge of what the events before it allow.  The choice stands
// when it leaves every event of the next few steps a way to play within
// 1 ms; otherwise the tempo that keeps the worst of them nearest is taken.
uint32_t LookAhead(const DecoderClock& clock, uint32_t tempo, uint32_t chosen, const Step* steps, size_t count) {
  auto cost = [&](uint32_t candidate) {
    DecoderClock next;
    double now = PlayedError(clock, candidate, steps[0], &next);
    return std::max(now, Reach(next, candidate, steps + 1, count - 1));
  };
  double best = cost(chosen);
  if (best < kWithin) return chosen;
  uint32_t candidates[5];
  Candidates(clock, tempo, steps[0], candidates);
  for (uint32_t candidate : candidates) {
    double c = cost(candidate);
    if (c < best) {
      best = c;
      chosen = candidate;
    }
  }
  return chosen;
}

}  // namespace

KruWriteStatus KruWrite(const SmfFile& smf, const KruWriterOptions& options, std::vector<uint8_t>* out,
                        KruWriterReport* reportOut) {
  if (options.timebase == KruTimebase::kAuto) {
    KruWriterOptions fileTimebase = options;
    fileTimebase.timebase = KruTimebase::kFile;
    KruWriterReport report;
    KruWriteStatus status = KruWrite(smf, fileTimebase, out, &report);
    if (status != KruWriteStatus::kOk || report.worstErrorUs < 1000) {
      if (reportOut != nullptr) *reportOut = report;
      return status;
    }
    KruWriterOptions fine = options;
    fine.timebase = KruTimebase::kFine;
    return KruWrite(smf, fine, out, reportOut);
  }
  KruWriterReport report;
  std::vector<uint8_t> stream;
  StreamBuilder builder(options.compressed, &stream, &report);
  const double unitsPerMs = static_cast<double>(smf.timeDen) * 1000.0;
  const uint32_t division = options.timebase == KruTimebase::kFine ? FineDivision(smf) : smf.division;

  // The tempo in effect at tick 0 (a tempo event there included).
  uint32_t micros = smf.InitialMicrosPerQuarter();
  for (const SmfTempo& tempo : smf.tempos) {
    if (tempo.tick != 0) break;
    micros = tempo.microsPerQuarter;
  }
  DecoderClock clock;
  uint32_t tempo = ClampTempo(std::floor(60e6 * smf.division / (static_cast<double>(division) * micros) + 0.5));
  builder.Header(division, tempo);
  clock.SetDivision(division);
  clock.SetTempo(tempo);
  report.tempoEntries = 1;

  const std::vector<SmfEvent>& events = smf.events;
  auto timeMs = [&](size_t i) { return static_cast<double>(events[i].timeNum) / unitsPerMs; };
  // The next delta that is not 0, from event i on (the events between play
  // at once and need no tempo).
  auto nextStep = [&](size_t i, Step* step, size_t* at) {
    for (; i < events.size(); ++i) {
      *at = i;
      uint64_t delta = events[i].tick - events[i - 1].tick;
      if (delta == 0) continue;
      step->delta = delta;
      step->targetMs = timeMs(i);
      step->real = RealTempo(delta, division, step->targetMs - timeMs(i - 1));
      return true;
    }
    return false;
  };

  for (size_t i = 0; i < events.size(); ++i) {
    const SmfEvent& event = events[i];
    uint64_t delta = i == 0 ? event.tick : event.tick - events[i - 1].tick;
    if (delta > UINT32_MAX) return KruWriteStatus::kDeltaTooLong;
    double targetMs = timeMs(i);
    if (delta != 0) {
      double previousMs = i == 0 ? 0 : timeMs(i - 1);
      Step steps[kLookAhead] = {{delta, targetMs, RealTempo(delta, division, targetMs - previousMs)}};
      size_t count = 1;
      for (size_t j = i + 1; count < kLookAhead && nextStep(j, &steps[count], &j); ++j) ++count;
      uint32_t next = ChooseTempo(clock, tempo, steps[0].real, delta, targetMs);
      next = LookAhead(clock, tempo, next, steps, count);
      if (next != tempo) {
        tempo = next;
        builder.Tempo(tempo);
        clock.SetTempo(tempo);
        ++report.tempoEntries;
      }
      clock.Ticks(delta);
    }
    double error = std::fabs(static_cast<double>(clock.ms) - targetMs) * 1000.0;
    report.worstErrorUs = std::max(report.worstErrorUs, static_cast<uint64_t>(std::ceil(error)));
    builder.Event(static_cast<uint32_t>(delta), event.bytes, event.length);
    ++report.events;
  }
  KruWriteStatus status = builder.Finish();
  if (status != KruWriteStatus::kOk) return status;

  report.droppedMeta = smf.metaCount;
  report.droppedSysEx = smf.sysexCount;
  report.division = division;
  report.durationMs = clock.ms;
  if (reportOut != nullptr) *reportOut = report;
  if (out != nullptr) *out = std::move(stream);
  return KruWriteStatus::kOk;
}

KruWriteStatus KruWriteFromSmf(const uint8_t* data, size_t size, const KruWriterOptions& options,
                               std::vector<uint8_t>* out, KruWriterReport* report, SmfStatus* smfStatus) {
  SmfFile smf;
  SmfStatus status = SmfRead(data, size, &smf);
  if (smfStatus != nullptr) *smfStatus = status;
  if (status != SmfStatus::kOk) return KruWriteStatus::kBadSmf;
  return KruWrite(smf, options, out, report);
}

}  // namespace wqmd
