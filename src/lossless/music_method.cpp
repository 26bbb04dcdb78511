// The music method: the block's walk over sub-blocks for both directions,
// the encoder's parse of sub-block data into events, and the check that
// what was encoded decodes back to the source.
//
// Structure of the coded block, after the tag byte: for each sub-block its
// kind symbol (end of block, header, events, end of music, another kind
// with its kind byte), except for an event sub-block that the writer's own
// rule opened: an event that does not fit into the open event sub-block
// (256 bytes with its kind byte) starts a new one without a word.  An event
// sub-block is its events and, unless the next sub-block is opened that
// way, the end symbol.  Other sub-blocks are their length and bytes.
#include "music_method.h"

#include <new>

#include "music_model.h"
#include "wqlossless.h"

namespace wqlossless::music {

namespace {

enum KindSymbol : uint32_t {
  kKindEndOfBlock = 0,
  kKindHeader = 1,
  kKindEvents = 2,
  kKindEndOfMusic = 3,
  kKindOther = 4
};

uint32_t KindSymbolOf(uint8_t kind) { return kind >= 1 && kind <= 3 ? kind : uint32_t{kKindOther}; }
uint32_t RawIndex(uint32_t symbol) { return symbol == kKindHeader ? 0 : symbol == kKindEndOfMusic ? 1 : 2; }

struct SubBlock {
  uint32_t offset;  // of its kind byte
  uint32_t length;  // kind byte included
  uint32_t firstEvent;
  uint32_t events;
  bool opened;  // opened by the writer's rule: no kind symbol, no end before it
};

}  // namespace

struct State {
  Model model;
  // the encoder's parse
  SubBlock subBlocks[kMaxInput / 2];
  Event events[kMaxInput / 2];
  uint8_t check[kMaxInput];
  uint8_t coded[kScratchBytes];
  uint8_t scratch[kScratchBytes];
};

Model* NewModel() { return Primed() ? new (std::nothrow) Model() : nullptr; }
void DeleteModel(Model* model) { delete model; }
size_t ModelBytes() { return sizeof(Model); }
State* NewState() { return Primed() ? new (std::nothrow) State() : nullptr; }
State* NewTrainingState() { return new (std::nothrow) State(); }
void DeleteState(State* state) { delete state; }
uint8_t* Scratch(State& state) { return state.scratch; }

namespace {

// Canonical events only: a delta in the fewest groups with bit 7 set on its
// first byte, a channel message of its status's length, at most 9 data bytes
// otherwise: what the decoder writes back.
bool ParseEvents(const uint8_t* sub, uint32_t length, Event* events, uint32_t* count) {
  uint32_t position = 1;
  uint32_t n = 0;
  while (position < length) {
    Event e{};
    const uint32_t start = position;
    if (sub[position] < 0x80) return false;
    uint64_t delta = sub[position++] & 0x7Fu;
    while (position < length && sub[position] < 0x80) {
      delta = delta * 128 + sub[position++];
      if (delta > UINT32_MAX) return false;
    }
    if (position == length) return false;
    e.delta = static_cast<uint32_t>(delta);
    e.status = sub[position++];
    while (position < length && sub[position] < 0x80) {
      if (e.length == kMaxData) return false;
      e.data[e.length++] = sub[position++];
    }
    if (e.status < 0xF0 && e.length != ChannelDataLength(e.status)) return false;
    if (EncodedSize(e) != position - start) return false;  // a delta with a leading zero group
    e.symbol = SymbolOf(e);
    events[n++] = e;
  }
  *count = n;
  return true;
}

bool Parse(State& s, const uint8_t* data, uint32_t length, uint32_t* subBlockCount) {
  uint32_t position = 0;
  uint32_t subs = 0;
  uint32_t events = 0;
  while (position < length) {
    const uint32_t size = data[position] + 1u;
    if (position + 1 + size > length) return false;
    SubBlock& sb = s.subBlocks[subs];
    sb = SubBlock{position + 1, size, events, 0, false};
    if (data[position + 1] == kKindEvents) {
      if (!ParseEvents(data + position + 1, size, s.events + events, &sb.events)) return false;
      if (subs > 0) {
        const SubBlock& before = s.subBlocks[subs - 1];
        sb.opened = data[before.offset] == kKindEvents && sb.events > 0 &&
                    before.length + EncodedSize(s.events[events]) > kSubBlockLimit;
      }
      events += sb.events;
    }
    ++subs;
    position += 1 + size;
  }
  *subBlockCount = subs;
  return true;
}

template <class C>
uint32_t CodeKind(C& c, Model& m, uint32_t previous, uint32_t symbol) {
  return CodeTree<kFast>(c, m.kindTree[previous], 3, symbol);
}

// The length and bytes of a sub-block that holds no events, after its kind.
template <class C>
void CodeRaw(C& c, Model& m, uint32_t symbol, uint32_t* length, uint8_t* bytes) {
  const uint32_t index = RawIndex(symbol);
  *length = CodeTree<kFast>(c, m.Fresh(m.rawLengthTree, index), 8, *length);
  for (uint32_t i = 0; i < *length; ++i) {
    Guess& g = m.rawGuess[index][i < 15 ? i : 15];
    bytes[i] = static_cast<uint8_t>(CodeGuessed(c, m, kFieldRaw, g, nullptr, bytes[i], [&](uint32_t v) {
      return CodeTree<kFast>(c, m.Fresh(m.rawByteTree, i < 15 ? i : 15), 8, v);
    }));
  }
}

// Codes the parsed sub-blocks with the model as it is.
template <class C>
void CodeParsed(C& c, State& s, const uint8_t* data, uint32_t subBlockCount) {
  Model& m = s.model;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < subBlockCount; ++i) {
    const SubBlock& sb = s.subBlocks[i];
    const uint8_t kind = data[sb.offset];
    const uint32_t symbol = KindSymbolOf(kind);
    if (!sb.opened) {
      CodeKind(c, m, previous, symbol);
      if (symbol == kKindOther) CodeTree<kFast>(c, m.rawKindTree, 8, kind);
    }
    if (symbol == kKindEvents) {
      for (uint32_t k = 0; k < sb.events; ++k) CodeEvent(c, m, s.events[sb.firstEvent + k]);
      if (i + 1 == subBlockCount || !s.subBlocks[i + 1].opened) {
        Event end{};
        CodeEvent(c, m, end);
      }
    } else {
      uint32_t length = sb.length - 1;
      uint8_t bytes[256];
      std::memcpy(bytes, data + sb.offset + 1, length);
      CodeRaw(c, m, symbol, &length, bytes);
    }
    previous = symbol;
  }
  CodeKind(c, m, previous, kKindEndOfBlock);
}

bool EncodeParsed(State& s, const uint8_t* data, uint32_t subBlockCount, uint8_t* destination, uint32_t capacity,
                  uint32_t* written) {
  if (capacity < 1) return false;
  destination[0] = kMusicTag;
  Encoder c(destination + 1, capacity - 1);
  StartBlock(s.model);
  CodeParsed(c, s, data, subBlockCount);
  if (!c.Finish()) return false;
  *written = c.size() + 1;
  return true;
}

// Writes an event's bytes.
uint32_t PutEvent(const Event& e, uint8_t* at) {
  uint8_t groups[5];
  uint32_t count = 0;
  uint32_t d = e.delta;
  do {
    groups[count++] = static_cast<uint8_t>(d & 0x7F);
    d >>= 7;
  } while (d != 0);
  uint32_t n = 0;
  while (count > 0) at[n++] = groups[--count];
  at[0] |= 0x80;
  at[n++] = e.status;
  for (uint32_t i = 0; i < e.length; ++i) at[n++] = e.data[i];
  return n;
}

}  // namespace

uint32_t Decode(Model& m, const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t capacity,
                uint32_t* written) {
  *written = 0;
  if (length < 1 || source[0] != kMusicTag) return WQLOSSLESS_ERR_MALFORMED;
  Decoder c(source + 1, length - 1);
  StartBlock(m);
  uint32_t out = 0;
  uint32_t previous = 0;
  for (;;) {
    const uint32_t symbol = CodeKind(c, m, previous, 0);
    if (c.Overrun() || symbol > kKindOther) return WQLOSSLESS_ERR_MALFORMED;
    if (symbol == kKindEndOfBlock) break;
    if (symbol == kKindEvents) {
      // The open sub-block: its length byte at start, cur bytes from its kind on.
      if (capacity - out < 2) return WQLOSSLESS_ERR_TOO_LARGE;
      uint32_t start = out;
      uint32_t cur = 1;
      destination[start + 1] = kKindEvents;
      for (;;) {
        Event e{};
        const Coded coded = CodeEvent(c, m, e);
        if (coded == kCodedDamage || c.Overrun()) return WQLOSSLESS_ERR_MALFORMED;
        if (coded == kCodedEnd) break;
        const uint32_t n = EncodedSize(e);
        if (cur + n > kSubBlockLimit) {
          destination[start] = static_cast<uint8_t>(cur - 1);
          start += 1 + cur;
          if (capacity - start < 2) return WQLOSSLESS_ERR_TOO_LARGE;
          destination[start + 1] = kKindEvents;
          cur = 1;
        }
        if (capacity - start - 1 - cur < n) return WQLOSSLESS_ERR_TOO_LARGE;
        PutEvent(e, destination + start + 1 + cur);
        cur += n;
      }
      destination[start] = static_cast<uint8_t>(cur - 1);
      out = start + 1 + cur;
    } else {
      uint32_t kind = symbol;
      if (symbol == kKindOther) kind = CodeTree<kFast>(c, m.rawKindTree, 8, 0);
      uint32_t size = 0;
      uint8_t bytes[256] = {};
      CodeRaw(c, m, symbol, &size, bytes);
      if (c.Overrun()) return WQLOSSLESS_ERR_MALFORMED;
      if (capacity - out < size + 2) return WQLOSSLESS_ERR_TOO_LARGE;
      destination[out] = static_cast<uint8_t>(size);
      destination[out + 1] = static_cast<uint8_t>(kind);
      std::memcpy(destination + out + 2, bytes, size);
      out += size + 2;
    }
    previous = symbol;
  }
  if (!c.Consumed()) return WQLOSSLESS_ERR_MALFORMED;
  *written = out;
  return WQLOSSLESS_OK;
}

bool Train(State& s, const uint8_t* source, uint32_t length) {
  if (length > kMaxInput) return false;
  uint32_t subBlockCount = 0;
  if (!Parse(s, source, length, &subBlockCount)) return false;
  s.model.ClearBlockState();
  // Coded as a block is (the same code, so no more of it in the library),
  // into a buffer whose bytes no one reads.
  Encoder c(s.coded, kScratchBytes);
  CodeParsed(c, s, source, subBlockCount);
  return true;
}

Model& ModelOf(State& s) { return s.model; }

bool Encode(State& s, const uint8_t* source, uint32_t length, const uint8_t** coded, uint32_t* size) {
  *size = 0;
  if (length > kMaxInput) return false;
  uint32_t subBlockCount = 0;
  if (!Parse(s, source, length, &subBlockCount)) return false;
  uint32_t n = 0;
  if (!EncodeParsed(s, source, subBlockCount, s.coded, kScratchBytes, &n)) return false;
  uint32_t back = 0;
  if (Decode(s.model, s.coded, n, s.check, length, &back) != WQLOSSLESS_OK || back != length ||
      (length > 0 && std::memcmp(s.check, source, length) != 0)) {
    return false;
  }
  *coded = s.coded;
  *size = n;
  return true;
}

}  // namespace wqlossless::music
