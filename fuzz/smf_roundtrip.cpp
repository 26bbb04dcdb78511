// The Kru writer and the conversion back: a Standard MIDI File that the
// writer takes becomes a stream that the library converts into a file with
// the same channel messages and short system exclusive messages in the same
// order, compressed or plain; the writer never writes past the capacity,
// asks for the room it needs, and writes the same bytes when asked again.
// The timing promise: every event plays (the Raw decoder's whole
// milliseconds) and converts back (the file's ticks under its tempo events)
// within 1 ms of its time in the original, or the writer refuses the file
// with WQMD_ERR_INEXACT; the report's worst errors are the ones measured.
//
// Input: 1 control byte (plain or compressed, capacity short or not,
// WQMD_WRITE_INEXACT or not), then the SMF bytes.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "smf_check.h"
#include "wqmd_ext.h"

namespace {

using wqfuzz::Bytes;

uint32_t Be(const uint8_t* p, int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | p[i];
  return value;
}

struct TrackMessage {
  uint64_t tick;
  uint32_t track;
  uint32_t order;
  std::vector<uint8_t> bytes;
};

// The original's messages and when they lie, read to the letter.
struct Original {
  std::vector<std::vector<uint8_t>> messages;
  std::vector<uint64_t> ticks;
  bool timeCode = false;
  uint64_t timeDen = 1;   // times are in 1 / timeDen microseconds
  uint64_t lastTick = 0;  // of any event, the ends of track included
  std::vector<TrackMessage> tempos;  // bytes: the three of microseconds per quarter note

  // The time of a tick under the tempo map, in 1 / timeDen microseconds.
  unsigned __int128 TimeNum(uint64_t tick) const {
    if (timeCode) return static_cast<unsigned __int128>(tick) * 1000000u;
    unsigned __int128 num = 0;
    uint64_t at = 0;
    uint64_t micros = 500000;
    for (const TrackMessage& tempo : tempos) {
      if (tempo.tick > tick) break;
      num += static_cast<unsigned __int128>(tempo.tick - at) * micros;
      at = tempo.tick;
      micros = uint64_t{tempo.bytes[0]} << 16 | uint64_t{tempo.bytes[1]} << 8 | tempo.bytes[2];
    }
    return num + static_cast<unsigned __int128>(tick - at) * micros;
  }
};

// The channel messages of an SMF, and its whole system exclusive messages of
// up to 9 data bytes (which a Kru message holds beside F0), in the merged
// order of its tracks (by time, then track, then place in the track), read
// to the letter of the format: system exclusive and meta events cancel
// running status.  False for a file this reading does not take, where
// readers may differ.
bool ReadChannelMessages(const uint8_t* data, size_t size, Original* out) {
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
  const uint32_t headerLength = Be(data + 4, 4);
  if (headerLength < 6 || headerLength > size - 8) return false;
  const uint32_t format = Be(data + 8, 2);
  const uint32_t tracks = Be(data + 10, 2);
  const uint32_t division = Be(data + 12, 2);
  if (format > 1 || division == 0) return false;
  out->timeCode = (division & 0x8000) != 0;
  out->timeDen = out->timeCode ? uint64_t{static_cast<uint8_t>(-static_cast<int8_t>(division >> 8))} * (division & 0xFF)
                               : division;
  if (out->timeDen == 0) return false;
  out->tempos.clear();
  out->lastTick = 0;
  std::vector<TrackMessage> messages;
  size_t pos = 8 + size_t{headerLength};
  for (uint32_t track = 0; track < tracks;) {
    if (size - pos < 8) return false;
    const uint32_t length = Be(data + pos + 4, 4);
    if (length > size - pos - 8) return false;
    const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
    const uint8_t* body = data + pos + 8;
    pos += 8 + size_t{length};
    if (!isTrack) continue;
    uint64_t tick = 0;
    uint8_t running = 0;
    uint32_t order = 0;
    for (size_t at = 0; at < length;) {
      uint32_t delta = 0;
      int groups = 0;
      for (;; ++groups) {
        if (at >= length || groups == 4) return false;
        const uint8_t byte = body[at++];
        delta = delta << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
      }
      tick += delta;
      out->lastTick = std::max(out->lastTick, tick);
      if (at >= length) return false;
      uint8_t status = body[at];
      if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        ++at;
        uint8_t type = 0;
        if (status == 0xFF) {
          if (at >= length) return false;
          type = body[at++];
        }
        uint32_t count = 0;
        for (groups = 0;; ++groups) {
          if (at >= length || groups == 4) return false;
          const uint8_t byte = body[at++];
          count = count << 7 | (byte & 0x7F);
          if ((byte & 0x80) == 0) break;
        }
        if (count > length - at) return false;
        const uint8_t* data = body + at;
        at += count;
        if (status == 0xFF && type == 0x51 && count == 3 && !out->timeCode) {
          out->tempos.push_back({tick, track, order++, {data[0], data[1], data[2]}});
        }
        if (status == 0xF0 && count >= 1 && count <= 10 && data[count - 1] == 0xF7 &&
            std::all_of(data, data + count - 1, [](uint8_t byte) { return byte < 0x80; })) {
          TrackMessage message{tick, track, order++, {0xF0}};
          message.bytes.insert(message.bytes.end(), data, data + count - 1);
          messages.push_back(std::move(message));
        }
        running = 0;
        if (status == 0xFF && type == 0x2F) break;
        continue;
      }
      if (status >= 0xF0) return false;
      if (status & 0x80) {
        running = status;
        ++at;
      } else if (running == 0) {
        return false;
      }
      const uint32_t need = (running & 0xE0) == 0xC0 ? 1 : 2;
      if (need > length - at) return false;
      TrackMessage message{tick, track, order++, {running}};
      for (uint32_t i = 0; i < need; ++i) {
        if (body[at] & 0x80) return false;
        message.bytes.push_back(body[at++]);
      }
      messages.push_back(std::move(message));
    }
    ++track;
  }
  auto merged = [](const TrackMessage& a, const TrackMessage& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
  };
  std::stable_sort(messages.begin(), messages.end(), merged);
  std::stable_sort(out->tempos.begin(), out->tempos.end(), merged);
  out->messages.clear();
  out->ticks.clear();
  for (TrackMessage& message : messages) {
    out->ticks.push_back(message.tick);
    out->messages.push_back(std::move(message.bytes));
  }
  return true;
}

// The writer's stream of the file, after checking how it answers a short
// capacity; empty when it refuses the file.
Bytes Write(const uint8_t* smf, uint32_t length, uint32_t flags, bool askFirst, WqMDWriteReport* report) {
  uint32_t needed = 0;
  const uint32_t asked = WqMDMidToKru(smf, length, flags, nullptr, 0, &needed, report);
  FUZZ_CHECK_STATUS(asked, "WqMDMidToKru");
  if (asked != WQMD_OK && asked != WQMD_ERR_OUTPUT_FULL) {
    FUZZ_CHECK(needed == 0, "refused with %u but %u bytes written", asked, needed);
    return {};
  }
  FUZZ_CHECK(needed <= WqMDMidToKruBound(length), "a stream of %u bytes beyond the bound %u", needed,
             WqMDMidToKruBound(length));
  if (askFirst && needed > 0) {
    wqfuzz::Guarded tight(needed - 1);
    uint32_t written = 0;
    const uint32_t status = WqMDMidToKru(smf, length, flags, tight.data(), needed - 1, &written, report);
    FUZZ_CHECK(status == WQMD_ERR_OUTPUT_FULL && written == needed,
               "one byte short of %u: status %u, %u bytes asked for", needed, status, written);
    FUZZ_CHECK(tight.Untouched(), "written although the stream did not fit");
  }
  wqfuzz::Guarded out(needed);
  uint32_t written = 0;
  const uint32_t status = WqMDMidToKru(smf, length, flags, out.data(), needed, &written, report);
  FUZZ_CHECK(status == WQMD_OK && written == needed, "in the %u bytes asked for: status %u, %u bytes", needed,
             status, written);
  out.ExpectGuardIntact("WqMDMidToKru");
  wqfuzz::Guarded again(needed);
  WqMDWriteReport second{};
  FUZZ_CHECK(WqMDMidToKru(smf, length, flags, again.data(), needed, &written, &second) == WQMD_OK &&
                 again.Prefix(needed) == out.Prefix(needed) && second.worstErrorUs == report->worstErrorUs,
             "a second writing of the same file differs");
  return out.Prefix(written);
}

// The largest distance, in microseconds rounded up, between the times of
// the original's events and those given in 1 / den microseconds.
uint64_t WorstUs(const Original& original, const std::vector<unsigned __int128>& nums, uint64_t den) {
  unsigned __int128 worst = 0;
  for (size_t i = 0; i < nums.size(); ++i) {
    const uint64_t tick = i < original.ticks.size() ? original.ticks[i] : original.lastTick;
    const unsigned __int128 file = original.TimeNum(tick) * den;
    const unsigned __int128 got = nums[i] * original.timeDen;
    const unsigned __int128 off = file > got ? file - got : got - file;
    worst = std::max(worst, off);
  }
  const unsigned __int128 unit = static_cast<unsigned __int128>(den) * original.timeDen;
  return static_cast<uint64_t>((worst + unit - 1) / unit);
}

// The measured worst errors as played and as converted back, checked
// against the report and the promise.
void CheckTiming(const Original& original, const Bytes& stream, const wqfuzz::SmfCheck& converted,
                 const WqMDWriteReport& report, uint32_t flags) {
  std::vector<WqMDMidiEvent> events;
  const uint32_t status = wqfuzz::RawDecodeWhole(stream.data(), static_cast<uint32_t>(stream.size()), &events);
  FUZZ_CHECK(status == WQMD_OK, "the decoder refuses a written stream: status %u", status);
  FUZZ_CHECK(events.size() == converted.messages.size(), "%zu events played, %zu converted", events.size(),
             converted.messages.size());
  std::vector<unsigned __int128> played;
  uint64_t ms = 0;
  for (const WqMDMidiEvent& event : events) played.push_back((ms += event.delay) * 1000);
  std::vector<unsigned __int128> back;
  size_t tempo = 0;
  unsigned __int128 num = 0;
  uint64_t at = 0;
  uint64_t micros = 500000;
  for (const wqfuzz::SmfMessage& message : converted.messages) {
    for (; tempo < converted.tempos.size() && converted.tempos[tempo].tick <= message.tick; ++tempo) {
      num += static_cast<unsigned __int128>(converted.tempos[tempo].tick - at) * micros;
      at = converted.tempos[tempo].tick;
      micros = converted.tempos[tempo].micros;
    }
    back.push_back(num + static_cast<unsigned __int128>(message.tick - at) * micros);
  }
  const uint64_t playedUs = WorstUs(original, played, 1);
  const uint64_t backUs = WorstUs(original, back, converted.division);
  // The writer measures in doubles: a microsecond either way.
  FUZZ_CHECK(playedUs + 1 >= report.worstErrorUs && playedUs <= uint64_t{report.worstErrorUs} + 1,
             "played %llu us off at worst, the report says %u", static_cast<unsigned long long>(playedUs),
             report.worstErrorUs);
  FUZZ_CHECK(backUs + 1 >= report.worstConvertedErrorUs && backUs <= uint64_t{report.worstConvertedErrorUs} + 1,
             "converted back %llu us off at worst, the report says %u", static_cast<unsigned long long>(backUs),
             report.worstConvertedErrorUs);
  if ((flags & WQMD_WRITE_INEXACT) == 0) {
    FUZZ_CHECK(playedUs < 1000 && backUs < 1000, "written although %llu us off as played, %llu converted back",
               static_cast<unsigned long long>(playedUs), static_cast<unsigned long long>(backUs));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return -1;
  wqfuzz::Control control(data, size, 1);
  const uint8_t mode = control.Byte();
  const uint32_t flags = ((mode & 1) ? WQMD_WRITE_PLAIN : 0) | ((mode & 4) ? WQMD_WRITE_INEXACT : 0);
  const uint8_t* smf = control.rest();
  const uint32_t length = control.restSize();

  WqMDWriteReport report{};
  const Bytes stream = Write(smf, length, flags, (mode & 2) != 0, &report);
  FUZZ_CHECK(report.problem != nullptr, "a report without its problem text");
  if (stream.empty()) return 0;

  wqfuzz::SimEngine engine;
  uint32_t needed = 0;
  uint32_t outputSize = 0;
  uint32_t status = WqMDKruToMidEx(stream.data(), static_cast<uint32_t>(stream.size()), nullptr, 0, &outputSize,
                                   &needed);
  FUZZ_CHECK(status == WQMD_ERR_OUTPUT_FULL, "a written stream with no room to convert: status %u", status);
  if (needed == 0) needed = 64 * static_cast<uint32_t>(stream.size()) + 65536;
  Bytes file(needed);
  status = WqMDKruToMidEx(stream.data(), static_cast<uint32_t>(stream.size()), file.data(), needed, &outputSize,
                          nullptr);
  FUZZ_CHECK(status == WQMD_OK, "converting a written stream of %zu bytes into %u: status %u", stream.size(),
             needed, status);
  wqfuzz::SmfCheck check = wqfuzz::CheckSmf(file.data(), outputSize);
  FUZZ_CHECK(check.problem.empty(), "the file converted back is no sound SMF: %s", check.problem.c_str());
  // The writer may end the music with a silent note-on (note 0, velocity 0)
  // at the file's last tick, so that the stream lasts as long as the file.
  if (check.messages.size() == report.events + 1) {
    FUZZ_CHECK(check.messages.back().bytes == (std::vector<uint8_t>{0x90, 0, 0}),
               "an extra message 0x%02x at the end", check.messages.back().bytes[0]);
    check.messages.pop_back();
  }
  FUZZ_CHECK(check.messages.size() == report.events, "%zu messages back, the writer reports %u",
             check.messages.size(), report.events);

  Original original;
  if (!ReadChannelMessages(smf, length, &original)) return 0;
  FUZZ_CHECK(original.messages.size() == check.messages.size(), "%zu messages in, %zu back",
             original.messages.size(), check.messages.size());
  for (size_t i = 0; i < original.messages.size(); ++i) {
    FUZZ_CHECK(original.messages[i] == check.messages[i].bytes, "message %zu differs (status 0x%02x in, 0x%02x back)",
               i, original.messages[i][0], check.messages[i].bytes[0]);
  }
  const wqfuzz::SmfCheck whole = wqfuzz::CheckSmf(file.data(), outputSize);
  CheckTiming(original, stream, whole, report, flags);
  return 0;
}
