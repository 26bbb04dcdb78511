#include "format/writer/smf_reader.h"

#include <algorithm>

namespace wqmd {
namespace {

// No track may run longer than this many ticks: with tempo values below 2^24
// microseconds, exact times then stay within 64 bits.
constexpr uint64_t kMaxTick = uint64_t{1} << 39;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Reads a track's bytes from pos up to end, never past end.
class TrackReader {
 public:
  TrackReader(const uint8_t* data, size_t end) : data_(data), end_(end) {}
  bool AtEnd() const { return pos_ >= end_; }
  size_t Left() const { return end_ - pos_; }

  SmfStatus VarLen(uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= end_) return SmfStatus::kTruncatedEvent;
      uint8_t b = data_[pos_++];
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        *value = v;
        return SmfStatus::kOk;
      }
    }
    return SmfStatus::kBadVarLen;
  }
  SmfStatus Byte(uint8_t* value) {
    if (pos_ >= end_) return SmfStatus::kTruncatedEvent;
    *value = data_[pos_++];
    return SmfStatus::kOk;
  }
  const uint8_t* Take(uint32_t length) {
    if (length > Left()) return nullptr;
    const uint8_t* at = data_ + pos_;
    pos_ += length;
    return at;
  }

 private:
  const uint8_t* data_;
  size_t end_;
  size_t pos_ = 0;
};

struct Merged {
  uint64_t tick;
  uint32_t track;
  uint32_t order;
};

struct TrackTempo : Merged {
  SmfTempo tempo;
};

bool MergeLess(const Merged& a, const Merged& b) {
  if (a.tick != b.tick) return a.tick < b.tick;
  if (a.track != b.track) return a.track < b.track;
  return a.order < b.order;
}

// A whole SysEx message (its body ends with F7, so no packet follows) whose
// data bytes fit beside F0 in a Kru message.
bool IsShortSysEx(const uint8_t* body, uint32_t size) {
  if (size == 0 || size > kSmfMessageMax || body[size - 1] != 0xF7) return false;
  return std::all_of(body, body + size - 1, [](uint8_t byte) { return byte < 0x80; });
}

int DataBytes(uint8_t status) {
  uint8_t kind = status & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// The track's events go to events in the track's order (which is by tick).
SmfStatus ReadTrack(const uint8_t* data, size_t length, uint32_t track, SmfFile* file,
                    std::vector<SmfEvent>* events, std::vector<TrackTempo>* tempos) {
  TrackReader in(data, length);
  uint64_t tick = 0;
  uint8_t running = 0;
  uint32_t order = 0;
  while (!in.AtEnd()) {
    uint32_t delta = 0;
    SmfStatus status = in.VarLen(&delta);
    if (status != SmfStatus::kOk) return status;
    tick += delta;
    if (tick > kMaxTick) return SmfStatus::kTooLong;
    file->lastTick = std::max(file->lastTick, tick);
    uint8_t first = 0;
    if ((status = in.Byte(&first)) != SmfStatus::kOk) return status;

    if (first == 0xFF) {
      uint8_t type = 0;
      uint32_t size = 0;
      if ((status = in.Byte(&type)) != SmfStatus::kOk) return status;
      if ((status = in.VarLen(&size)) != SmfStatus::kOk) return status;
      const uint8_t* body = in.Take(size);
      if (body == nullptr) return SmfStatus::kTruncatedEvent;
      ++file->metaCount;
      if (type == 0x51 && size == 3 && !file->timeCode) {
        uint32_t micros = uint32_t{body[0]} << 16 | uint32_t{body[1]} << 8 | body[2];
        // A tempo of 0 would stop time: no player can keep such a file.
        if (micros == 0) return SmfStatus::kZeroTempo;
        tempos->push_back({{tick, track, order++}, {tick, micros}});
      }
      if (type == 0x2F) break;  // end of track: whatever follows is not music
      continue;
    }
    if (first == 0xF0 || first == 0xF7) {
      uint32_t size = 0;
      if ((status = in.VarLen(&size)) != SmfStatus::kOk) return status;
      const uint8_t* body = in.Take(size);
      if (body == nullptr) return SmfStatus::kTruncatedEvent;
      if (first == 0xF0 && IsShortSysEx(body, size)) {
        SmfEvent event{tick, 0, {0xF0}, static_cast<uint8_t>(size)};  // F0 and the data; the F7 is implied
        std::copy(body, body + size - 1, event.bytes + 1);
        events->push_back(event);
      } else {
        ++file->sysexCount;
      }
      continue;
    }
    if (first >= 0xF0) return SmfStatus::kBadStatusByte;

    SmfEvent event{tick, 0, {0, 0, 0}, 0};
    uint8_t next = first;
    int have = 0;
    if (first & 0x80) {
      running = first;
    } else {
      if (running == 0) return SmfStatus::kRunningStatusWithoutStatus;
      event.bytes[1] = first;
      have = 1;
    }
    event.bytes[0] = running;
    int need = DataBytes(running);
    for (int i = have; i < need; ++i) {
      if ((status = in.Byte(&next)) != SmfStatus::kOk) return status;
      if (next & 0x80) return SmfStatus::kBadDataByte;
      event.bytes[1 + i] = next;
    }
    event.length = static_cast<uint8_t>(1 + need);
    events->push_back(event);
  }
  return SmfStatus::kOk;
}

// The tracks' events merged by tick, then track, then place in the track:
// each track is in order already, so a merge of their heads suffices, and a
// file of one track is taken as it is.
std::vector<SmfEvent> MergeTracks(std::vector<std::vector<SmfEvent>>* tracks) {
  std::vector<std::vector<SmfEvent>*> filled;
  size_t total = 0;
  for (std::vector<SmfEvent>& track : *tracks) {
    if (track.empty()) continue;
    filled.push_back(&track);
    total += track.size();
  }
  if (filled.size() == 1) return std::move(*filled[0]);
  std::vector<SmfEvent> merged;
  merged.reserve(total);
  // Heads in a heap ordered by (tick, track): the track with the earliest
  // next event, the first track among equals, goes first.
  using Head = std::pair<uint64_t, size_t>;  // tick, index into filled
  auto later = [](const Head& a, const Head& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; };
  std::vector<Head> heads;
  std::vector<size_t> next(filled.size(), 0);
  for (size_t i = 0; i < filled.size(); ++i) heads.push_back({(*filled[i])[0].tick, i});
  std::make_heap(heads.begin(), heads.end(), later);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), later);
    const size_t i = heads.back().second;
    heads.pop_back();
    const std::vector<SmfEvent>& track = *filled[i];
    merged.push_back(track[next[i]++]);
    if (next[i] < track.size()) {
      heads.push_back({track[next[i]].tick, i});
      std::push_heap(heads.begin(), heads.end(), later);
    } else {
      std::vector<SmfEvent>().swap(*filled[i]);
    }
  }
  return merged;
}

// Walks the merged events and the tempo map together and gives every event
// its exact time.
void AssignTimes(SmfFile* file) {
  uint64_t clockTick = 0;
  uint64_t clockNum = 0;
  uint64_t micros = file->InitialMicrosPerQuarter();
  size_t nextTempo = 0;
  for (SmfEvent& event : file->events) {
    if (file->timeCode) {
      event.timeNum = event.tick * 1000000u;
      continue;
    }
    while (nextTempo < file->tempos.size() && file->tempos[nextTempo].tick <= event.tick) {
      const SmfTempo& tempo = file->tempos[nextTempo++];
      clockNum += (tempo.tick - clockTick) * micros;
      clockTick = tempo.tick;
      micros = tempo.microsPerQuarter;
    }
    event.timeNum = clockNum + (event.tick - clockTick) * micros;
  }
}

}  // namespace

uint64_t SmfFile::TimeNumAt(uint64_t tick) const {
  if (timeCode) return tick * 1000000u;
  uint64_t clockTick = 0;
  uint64_t clockNum = 0;
  uint64_t micros = InitialMicrosPerQuarter();
  for (const SmfTempo& tempo : tempos) {
    if (tempo.tick > tick) break;
    clockNum += (tempo.tick - clockTick) * micros;
    clockTick = tempo.tick;
    micros = tempo.microsPerQuarter;
  }
  return clockNum + (tick - clockTick) * micros;
}

const char* SmfStatusText(SmfStatus status) {
  switch (status) {
    case SmfStatus::kOk: return "ok";
    case SmfStatus::kNotSmf: return "not a Standard MIDI File (no MThd header)";
    case SmfStatus::kBadChunkLength: return "a chunk length runs past the end of the file";
    case SmfStatus::kMissingTracks: return "fewer track chunks than the header declares";
    case SmfStatus::kTruncatedEvent: return "an event runs past the end of its track";
    case SmfStatus::kBadVarLen: return "a variable-length number is longer than four bytes";
    case SmfStatus::kRunningStatusWithoutStatus: return "running status without a status byte before it";
    case SmfStatus::kBadDataByte: return "a data byte with bit 7 set";
    case SmfStatus::kBadStatusByte: return "a status byte that has no place in a track";
    case SmfStatus::kUnsupportedFormat: return "format 2, or an unsupported division";
    case SmfStatus::kTooLong: return "a track longer than 2^39 ticks";
    case SmfStatus::kZeroTempo: return "a tempo event of 0 microseconds per quarter note, which would stop time";
  }
  return "unknown";
}

SmfStatus SmfRead(const uint8_t* data, size_t size, SmfFile* out) {
  if (out == nullptr) return SmfStatus::kNotSmf;
  *out = SmfFile{};
  if (data == nullptr || size < 14 || data[0] != 'M' || data[1] != 'T' || data[2] != 'h' || data[3] != 'd') {
    return SmfStatus::kNotSmf;
  }
  uint32_t headerLength = Be32(data + 4);
  if (headerLength < 6) return SmfStatus::kNotSmf;
  if (headerLength > size - 8) return SmfStatus::kBadChunkLength;
  SmfFile file;
  file.format = Be16(data + 8);
  file.trackCount = Be16(data + 10);
  uint16_t division = Be16(data + 12);
  if (file.format > 1) return SmfStatus::kUnsupportedFormat;
  if (division & 0x8000) {
    // Time code: frames per second (negative, high byte) x ticks per frame.
    // 29.97 frames (-29) has no whole number of ticks per second.
    int fps = -static_cast<int8_t>(division >> 8);
    uint32_t ticksPerFrame = division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 30) || ticksPerFrame == 0) return SmfStatus::kUnsupportedFormat;
    file.timeCode = true;
    file.division = static_cast<uint32_t>(fps) * ticksPerFrame;
    file.timeDen = file.division;
  } else {
    if (division == 0) return SmfStatus::kUnsupportedFormat;
    file.division = division;
    file.timeDen = division;
  }

  std::vector<std::vector<SmfEvent>> trackEvents;
  std::vector<TrackTempo> tempos;
  size_t pos = 8 + size_t{headerLength};
  uint32_t tracksRead = 0;
  while (tracksRead < file.trackCount) {
    if (size - pos < 8) return SmfStatus::kMissingTracks;
    uint32_t chunkLength = Be32(data + pos + 4);
    if (chunkLength > size - pos - 8) return SmfStatus::kBadChunkLength;
    const uint8_t* body = data + pos + 8;
    bool isTrack = data[pos] == 'M' && data[pos + 1] == 'T' && data[pos + 2] == 'r' && data[pos + 3] == 'k';
    pos += 8 + size_t{chunkLength};
    if (!isTrack) continue;  // chunks of other kinds are passed over
    trackEvents.emplace_back();
    SmfStatus status = ReadTrack(body, chunkLength, tracksRead, &file, &trackEvents.back(), &tempos);
    if (status != SmfStatus::kOk) return status;
    ++tracksRead;
  }

  file.events = MergeTracks(&trackEvents);
  // (tick, track, place in the track) orders every tempo apart from every
  // other, so a sort in place needs no stability.
  if (!std::is_sorted(tempos.begin(), tempos.end(), MergeLess)) std::sort(tempos.begin(), tempos.end(), MergeLess);
  file.tempos.reserve(tempos.size());
  for (const TrackTempo& t : tempos) file.tempos.push_back(t.tempo);
  AssignTimes(&file);
  *out = std::move(file);
  return SmfStatus::kOk;
}

}  // namespace wqmd
