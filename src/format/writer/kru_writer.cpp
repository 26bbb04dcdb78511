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
// The conversion writes 60000000 / tempo microseconds per quarter note in
// three bytes: tempos below 4 do not fit.
constexpr uint32_t kMinTempo = 4;
// A message that changes no sound (a note-on of key 0 at velocity 0 on
// channel 0, as the player's breaks carry): it holds the silence at the end
// of the file, after its last channel message, to the end of its longest
// track.
constexpr uint8_t kSilentMessage[3] = {0x90, 0x00, 0x00};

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

// The two clocks that a stream is timed by: the decoder's, and that of the
// Standard MIDI File that the conversion makes of it, which has the stream's
// ticks and timebase and a tempo event of 60000000 / tempo whole
// microseconds per quarter note for every tempo entry.  The conversion's
// rounding down makes its time fall behind the decoder's exact time by up to
// one microsecond a beat; the writer keeps both within 1 ms of the file.
struct PlayClocks {
  DecoderClock decoder;
  uint64_t smfNum = 0;  // the converted file's time, in 1 / division microseconds
  bool holdConverted = true;  // the converted file's times count too

  uint32_t tempo() const { return decoder.tempo(); }
  uint32_t division() const { return decoder.division(); }
  void Start(uint32_t newDivision, uint32_t newTempo) {
    decoder.SetDivision(newDivision);
    decoder.SetTempo(newTempo);
  }
  void SetTempo(uint32_t value) { decoder.SetTempo(value); }
  void Ticks(uint64_t ticks) {
    decoder.Ticks(ticks);
    smfNum += ticks * (60000000u / tempo());
  }
  double ExactMs() const { return decoder.ExactMs(); }
  double SmfMs() const { return static_cast<double>(smfNum) / (static_cast<double>(division()) * 1000.0); }
  // How far the converted file has fallen behind the decoder's exact time.
  double Lag() const { return holdConverted ? ExactMs() - SmfMs() : 0; }
  double PlayerError(double targetMs) const { return std::fabs(static_cast<double>(decoder.ms) - targetMs); }
  double SmfError(double targetMs) const { return std::fabs(SmfMs() - targetMs); }
  double Error(double targetMs) const {
    return holdConverted ? std::max(PlayerError(targetMs), SmfError(targetMs)) : PlayerError(targetMs);
  }
};

// The music of a stream before it is packed into records: the sub-block
// data of every block, one after the other, and where each block ends.  A
// timebase that the writer only tries is planned and never compressed.
struct PlannedStream {
  std::vector<uint8_t> data;
  std::vector<size_t> blockEnds;
};

class StreamBuilder {
 public:
  explicit StreamBuilder(PlannedStream* out) : out_(out) { *out_ = PlannedStream{}; }

  void Header(uint32_t division, uint32_t tempo) {
    AddSubBlock({6, 1, 2, Lo(division), Hi(division), 3, Lo(tempo), Hi(tempo)});
  }
  void Tempo(uint32_t tempo) {
    CloseEvents();
    AddSubBlock({3, 1, 3, Lo(tempo), Hi(tempo)});
  }
  void Event(uint32_t delta, const uint8_t* message, uint32_t length) {
    uint8_t encoded[5 + kSmfMessageMax];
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
  void Finish() {
    CloseEvents();
    AddSubBlock({0, 3});
    CloseBlock();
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
    if (out_->data.size() - blockStart_ + sub.size() > kWriterBlockDataLimit) CloseBlock();
    out_->data.insert(out_->data.end(), sub.begin(), sub.end());
  }
  void CloseBlock() {
    if (out_->data.size() == blockStart_) return;
    blockStart_ = out_->data.size();
    out_->blockEnds.push_back(blockStart_);
  }

  PlannedStream* out_;
  size_t blockStart_ = 0;
  std::vector<uint8_t> events_;  // the open event sub-block, kind byte first
};

// The records of a planned stream: the file header, a music record (long
// form) for each block, compressed or plain, and the end record.
// Compressed blocks take the codec's method given (WQLOSSLESS_METHOD_).
KruWriteStatus PackStream(const PlannedStream& planned, bool compressed, uint32_t method, std::vector<uint8_t>* out,
                          KruWriterReport* report) {
  out->assign(kWrittenFileHeader, kWrittenFileHeader + kFileHeaderSize);
  std::vector<uint8_t> payload;
  size_t blockStart = 0;
  for (const size_t blockEnd : planned.blockEnds) {
    const uint8_t* block = planned.data.data() + blockStart;
    const auto length = static_cast<uint32_t>(blockEnd - blockStart);
    blockStart = blockEnd;
    report->subBlockBytes += length;
    if (compressed) {
      payload.assign(kCompressionMarker, kCompressionMarker + kCompressionMarkerSize);
      payload.resize(kCompressionMarkerSize + WqLosslessCompressBound(length));
      uint32_t packed = 0;
      if (WqLosslessCompressBlockMethod(method, block, length, payload.data() + kCompressionMarkerSize,
                                        static_cast<uint32_t>(payload.size() - kCompressionMarkerSize),
                                        &packed) != WQLOSSLESS_OK) {
        return KruWriteStatus::kCodecFailed;
      }
      payload.resize(kCompressionMarkerSize + packed);
    } else {
      payload.assign(block, block + length);
    }
    // Long form: N counts the type byte and the payload, low 7 bits first.
    auto n = static_cast<uint32_t>(payload.size() + 1);
    out->push_back(static_cast<uint8_t>(n & 0x7F));
    out->push_back(static_cast<uint8_t>(n >> 7));
    out->push_back(kMusicRecordType);
    out->insert(out->end(), payload.begin(), payload.end());
    ++report->blocks;
  }
  out->push_back(kEndRecord);
  return KruWriteStatus::kOk;
}

uint32_t ClampTempo(double bpm) {
  if (!(bpm >= kMinTempo)) return kMinTempo;
  if (bpm >= kMaxTempo) return kMaxTempo;
  return static_cast<uint32_t>(bpm);
}

// Where the decoder's exact time is kept, after the file's time.  While the
// converted file lags the decoder by at most 1 ms, the band is [0.05, 0.95]
// ms, so that the whole milliseconds the decoder plays at (rounded down) lie
// within 1 ms of the file, and the converted file's times too.  Beyond that
// the band narrows to what keeps both within 1 ms: the decoder at least
// lag - 1 ms late, so that the converted file is less than 1 ms early.
struct Band {
  double centre;
  double keep;  // half its width
  double soft;  // off the centre by more than this, a steady tempo takes a one-delta detour
};
Band BandFor(double lag) {
  if (lag <= 1) return {0.5, 0.45, 0.25};
  double half = std::max(0.95 - lag / 2, 0.05);
  return {lag / 2, half, half * 0.25 / 0.45};
}

// Where the decoder's exact time would lie, from the centre of the band,
// after the next delta at the given tempo.
double Offset(PlayClocks clocks, uint32_t tempo, uint64_t delta, double targetMs, const Band& band) {
  if (tempo != clocks.tempo()) clocks.SetTempo(tempo);
  clocks.Ticks(delta);
  return clocks.ExactMs() - targetMs - band.centre;
}

// A whole tempo this close to the file's drifts by at most 1 ms in 2 s.
constexpr double kSteadyDrift = 5e-4;

// The tempo for the next delta, whose real tempo (the file's, in beats per
// minute) is given.
//
// Where a whole tempo lies within kSteadyDrift of the real one (most files:
// sequencers store rounded whole tempos), the writer stays on it and takes
// back its slow drift with a detour: once the decoder is more than the soft
// band off the centre, the first delta that another tempo brings nearer the
// centre is played at that tempo, and the delta after it at the steady one
// again.
//
// Otherwise the two whole tempos around the real one drift apart fast, the
// one below letting the decoder fall behind, the one above letting it catch
// up: the writer keeps its tempo until the decoder would leave the band and
// then takes the one that drifts back across it, the longest run without a
// change.  When no tempo lands in the band (the file's tempo changed, or a
// long delta), the one that lands nearest the centre is taken, those that
// time this delta exactly from where the decoder stands included.
uint32_t ChooseTempo(const PlayClocks& clocks, double real, uint64_t delta, double targetMs) {
  const uint32_t tempo = clocks.tempo();
  const Band band = BandFor(clocks.Lag());
  uint32_t below = ClampTempo(real);
  uint32_t above = ClampTempo(real + 1);
  uint32_t nearest = real - below < above - real ? below : above;
  bool steady = std::fabs(real / nearest - 1) < kSteadyDrift;
  double keep = Offset(clocks, tempo, delta, targetMs, band);

  if (steady && tempo != nearest && std::fabs(Offset(clocks, nearest, delta, targetMs, band)) <= band.keep) {
    return nearest;  // back from a detour, or onto the file's new tempo
  }
  if (std::fabs(keep) <= (steady ? band.soft : band.keep)) return tempo;
  if (!steady) {
    uint32_t across = keep > 0 ? above : below;
    if (across != tempo && std::fabs(Offset(clocks, across, delta, targetMs, band)) <= band.keep) return across;
  }
  double exact = 60000.0 * static_cast<double>(delta) /
                 (static_cast<double>(clocks.division()) * std::max(targetMs - clocks.ExactMs(), 1e-9));
  uint32_t best = tempo;
  double bestOff = std::fabs(keep);
  for (uint32_t candidate : {below, above, ClampTempo(exact), ClampTempo(exact + 1)}) {
    double off = std::fabs(Offset(clocks, candidate, delta, targetMs, band));
    if (off < bestOff) {
      best = candidate;
      bestOff = off;
    }
  }
  // In the soft band a detour is worth its two tempo entries only when it
  // brings the decoder well back.
  if (steady && std::fabs(keep) <= band.keep && bestOff > band.soft) return tempo;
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

// How far from the file the event at the end of the step plays, on the
// worse of the two clocks, at a tempo.
double PlayedError(PlayClocks clocks, uint32_t tempo, const Step& step, PlayClocks* after = nullptr) {
  if (tempo != clocks.tempo()) clocks.SetTempo(tempo);
  clocks.Ticks(step.delta);
  if (after != nullptr) *after = clocks;
  return clocks.Error(step.targetMs);
}

void Candidates(const PlayClocks& clocks, const Step& step, uint32_t out[5]) {
  double exact = RealTempo(step.delta, clocks.division(), step.targetMs - clocks.ExactMs());
  out[0] = clocks.tempo();
  out[1] = ClampTempo(step.real);
  out[2] = ClampTempo(step.real + 1);
  out[3] = ClampTempo(exact);
  out[4] = ClampTempo(exact + 1);
}

constexpr double kWithin = 0.999;
constexpr size_t kLookAhead = 4;  // steps, the one being chosen included

// The least worst error the steps can reach from the clocks, at any tempos.
double Reach(const PlayClocks& clocks, const Step* steps, size_t count) {
  if (count == 0) return 0;
  uint32_t candidates[5];
  Candidates(clocks, steps[0], candidates);
  double best = 1e300;
  for (uint32_t candidate : candidates) {
    PlayClocks next;
    double now = PlayedError(clocks, candidate, steps[0], &next);
    if (now >= best) continue;
    double cost = std::max(now, Reach(next, steps + 1, count - 1));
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
uint32_t LookAhead(const PlayClocks& clocks, uint32_t chosen, const Step* steps, size_t count) {
  auto cost = [&](uint32_t candidate) {
    PlayClocks next;
    double now = PlayedError(clocks, candidate, steps[0], &next);
    return std::max(now, Reach(next, steps + 1, count - 1));
  };
  double best = cost(chosen);
  if (best < kWithin) return chosen;
  uint32_t candidates[5];
  Candidates(clocks, steps[0], candidates);
  for (uint32_t candidate : candidates) {
    double c = cost(candidate);
    if (c < best) {
      best = c;
      chosen = candidate;
    }
  }
  return chosen;
}

// After the file's channel messages (events holds them), the silent message
// at the end of the longest track where that lies later.
void AddEndPause(const SmfFile& smf, std::vector<SmfEvent>* events) {
  uint64_t lastEventTick = events->empty() ? 0 : events->back().tick;
  if (smf.lastTick > lastEventTick || (events->empty() && smf.lastTick > 0)) {
    SmfEvent end{smf.lastTick, smf.TimeNumAt(smf.lastTick), {}, 3};
    std::copy(kSilentMessage, kSilentMessage + 3, end.bytes);
    events->push_back(end);
  }
}

// Whether an error in milliseconds breaks the 1 ms promise, as the report
// counts it (whole microseconds, rounded up).
bool PastPromise(double errorMs) { return std::ceil(errorMs * 1000.0) >= 1000; }

// How a timebase was written.
enum class Attempt { kDone, kPlayerMissed, kConvertedMissed, kDeltaTooLong };
// When a timebase is given up on: never, once the decoder misses the
// promise, or once either clock the tempos are chosen for does.
enum class GiveUp { kNever, kPlayer, kEither };

// Plans the events at a timebase; with holdConverted the tempo entries are
// chosen to keep the converted file's times within 1 ms as well as the
// decoder's, else the decoder's alone.
//
// The look-ahead serves the promise only: once the decoder has missed it,
// the rest of the file is timed step by step, so that a timebase that fails
// costs no more than one that holds; once the converted file has missed it,
// the decoder's times alone are held from there on.
// events are the file's fileEvents channel messages, perhaps with the end's
// silent message after them.
Attempt WriteAt(const SmfFile& smf, const std::vector<SmfEvent>& events, size_t fileEvents, uint32_t division,
                bool holdConverted, GiveUp giveUp, PlannedStream* out, KruWriterReport* reportOut) {
  KruWriterReport report;
  StreamBuilder builder(out);
  const double unitsPerMs = static_cast<double>(smf.timeDen) * 1000.0;

  // The tempo in effect at tick 0 (a tempo event there included).
  uint32_t micros = smf.InitialMicrosPerQuarter();
  for (const SmfTempo& tempo : smf.tempos) {
    if (tempo.tick != 0) break;
    micros = tempo.microsPerQuarter;
  }
  PlayClocks clocks;
  clocks.holdConverted = holdConverted;
  uint32_t tempo = ClampTempo(std::floor(60e6 * smf.division / (static_cast<double>(division) * micros) + 0.5));
  builder.Header(division, tempo);
  clocks.Start(division, tempo);
  report.tempoEntries = 1;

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

  double worstPlayer = 0;
  double worstSmf = 0;
  double worst = -1;
  bool playerMissed = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const SmfEvent& event = events[i];
    uint64_t delta = i == 0 ? event.tick : event.tick - events[i - 1].tick;
    if (delta > UINT32_MAX) return Attempt::kDeltaTooLong;
    double targetMs = timeMs(i);
    if (delta != 0) {
      double previousMs = i == 0 ? 0 : timeMs(i - 1);
      Step steps[kLookAhead] = {{delta, targetMs, RealTempo(delta, division, targetMs - previousMs)}};
      size_t count = 1;
      for (size_t j = i + 1; count < kLookAhead && nextStep(j, &steps[count], &j); ++j) ++count;
      uint32_t next = ChooseTempo(clocks, steps[0].real, delta, targetMs);
      if (!playerMissed) next = LookAhead(clocks, next, steps, count);
      if (next != tempo) {
        tempo = next;
        builder.Tempo(tempo);
        clocks.SetTempo(tempo);
        ++report.tempoEntries;
      }
      clocks.Ticks(delta);
    }
    const double playerError = clocks.PlayerError(targetMs);
    const double smfError = clocks.SmfError(targetMs);
    worstPlayer = std::max(worstPlayer, playerError);
    worstSmf = std::max(worstSmf, smfError);
    if (std::max(playerError, smfError) > worst) {
      worst = std::max(playerError, smfError);
      report.worstEvent = i;
      report.worstAtUs = event.timeNum / smf.timeDen;
    }
    if (!playerMissed && PastPromise(playerError)) {
      if (giveUp != GiveUp::kNever) return Attempt::kPlayerMissed;
      playerMissed = true;
    }
    if (clocks.holdConverted && PastPromise(smfError)) {
      if (giveUp == GiveUp::kEither) return Attempt::kConvertedMissed;
      clocks.holdConverted = false;
    }
    builder.Event(static_cast<uint32_t>(delta), event.bytes, event.length);
  }
  builder.Finish();

  report.events = static_cast<uint32_t>(fileEvents);
  report.endPause = events.size() > fileEvents;
  report.droppedMeta = smf.metaCount;
  report.droppedSysEx = smf.sysexCount;
  report.division = division;
  report.durationMs = clocks.decoder.ms;
  report.worstErrorUs = static_cast<uint64_t>(std::ceil(worstPlayer * 1000.0));
  report.worstSmfErrorUs = static_cast<uint64_t>(std::ceil(worstSmf * 1000.0));
  *reportOut = report;
  return Attempt::kDone;
}

// The file's own timebase where both clocks hold within 1 ms; else the
// largest smaller one that does, down to the fine timebase, the tempo
// entries' steps growing finer as the timebase shrinks.  A timebase is left
// at its first event that misses, so that the search costs about one
// writing of the file whichever timebase holds.  Where none holds both, the
// player's times come first: of the timebases whose decoder held while the
// converted file did not, written out in full, the one whose decoder plays
// every event within 1 ms and whose conversion comes nearest; else the fine
// timebase timed for the player alone.
Attempt SearchTimebase(const SmfFile& smf, const std::vector<SmfEvent>& events, size_t fileEvents,
                       PlannedStream* out, KruWriterReport* report) {
  const uint32_t fine = FineDivision(smf);
  std::vector<uint32_t> decoderHeld;
  for (uint32_t divisor = 1;; ++divisor) {
    const uint32_t division = std::max(smf.division / divisor, fine);
    if (divisor > 1 && smf.division % divisor != 0 && division != fine) continue;
    const Attempt attempt = WriteAt(smf, events, fileEvents, division, true, GiveUp::kEither, out, report);
    if (attempt == Attempt::kDone || attempt == Attempt::kDeltaTooLong) return attempt;
    if (attempt == Attempt::kConvertedMissed) decoderHeld.push_back(division);
    if (division == fine) break;
  }
  bool haveBest = false;
  for (const uint32_t division : decoderHeld) {
    PlannedStream planned;
    KruWriterReport written;
    if (WriteAt(smf, events, fileEvents, division, true, GiveUp::kPlayer, &planned, &written) != Attempt::kDone) {
      continue;
    }
    if (!haveBest || written.worstSmfErrorUs < report->worstSmfErrorUs) {
      *out = std::move(planned);
      *report = written;
      haveBest = true;
    }
  }
  if (haveBest) return Attempt::kDone;
  return WriteAt(smf, events, fileEvents, fine, false, GiveUp::kNever, out, report);
}

// The stream of the file's fileEvents events, the end's silent message
// perhaps after them.
KruWriteStatus WriteEvents(const SmfFile& smf, const std::vector<SmfEvent>& events, size_t fileEvents,
                           const KruWriterOptions& options, std::vector<uint8_t>* out, KruWriterReport* reportOut) {
  PlannedStream planned;
  KruWriterReport report;
  Attempt attempt = Attempt::kDone;
  switch (options.timebase) {
    case KruTimebase::kFile:
      attempt = WriteAt(smf, events, fileEvents, smf.division, true, GiveUp::kNever, &planned, &report);
      break;
    case KruTimebase::kFine:
      attempt = WriteAt(smf, events, fileEvents, FineDivision(smf), false, GiveUp::kNever, &planned, &report);
      break;
    case KruTimebase::kAuto:
      attempt = SearchTimebase(smf, events, fileEvents, &planned, &report);
      break;
  }
  if (attempt == Attempt::kDeltaTooLong) return KruWriteStatus::kDeltaTooLong;
  // Only the timebase taken is compressed.
  std::vector<uint8_t> stream;
  const uint32_t method = options.zstdOnly ? WQLOSSLESS_METHOD_ZSTD : WQLOSSLESS_METHOD_BEST;
  const KruWriteStatus status = PackStream(planned, options.compressed, method, &stream, &report);
  if (status != KruWriteStatus::kOk) return status;
  if (reportOut != nullptr) *reportOut = report;
  if (out != nullptr) *out = std::move(stream);
  return KruWriteStatus::kOk;
}

}  // namespace

KruWriteStatus KruWrite(const SmfFile& smf, const KruWriterOptions& options, std::vector<uint8_t>* out,
                        KruWriterReport* report) {
  std::vector<SmfEvent> events = smf.events;
  AddEndPause(smf, &events);
  return WriteEvents(smf, events, smf.events.size(), options, out, report);
}

KruWriteStatus KruWriteFromSmf(const uint8_t* data, size_t size, const KruWriterOptions& options,
                               std::vector<uint8_t>* out, KruWriterReport* report, SmfStatus* smfStatus) {
  SmfFile smf;
  SmfStatus status = SmfRead(data, size, &smf);
  if (smfStatus != nullptr) *smfStatus = status;
  if (status != SmfStatus::kOk) return KruWriteStatus::kBadSmf;
  // The file read here is the writer's own: the end's message goes into its
  // events rather than into a copy of them.
  const size_t fileEvents = smf.events.size();
  AddEndPause(smf, &smf.events);
  return WriteEvents(smf, smf.events, fileEvents, options, out, report);
}

}  // namespace wqmd
