// The music method's model: the state it learns within one block and the
// coding of one event's fields, written once for both directions.  The
// coder type is Encoder or Decoder (binary_coder.h): every Code call takes
// the encoder's bit and returns the bit coded, so the same function encodes
// an event it is given and decodes one into the same variables.
//
// An event is coded as: the repeat flag (the event that followed the last
// three events when they last occurred, taken whole); else the status
// symbol (the status byte, a note-on of velocity 0 as a symbol of its own,
// and the end of an event sub-block as symbol 0); the delta as a token into
// the block's own delta values; then the data bytes by message kind:
// note-on velocity before the key, the key as an interval from the
// channel's last; a note-off's key as its rank among the notes sounding on
// its channel; a controller's value against its last value; and so on.
// Most fields are coded through candidate lists (the values last coded in
// the same context, then in a broader one, one decision each) with a
// fallback to a binary tree; for the delta, the note-on velocity and the
// interval each candidate's decision is mixed with a counter of that value
// in a second context.  docs/block-codec.md gives the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binary_coder.h"

namespace wqlossless::music {

inline constexpr uint32_t kSubBlockLimit = 256;   // bytes of a sub-block, its kind byte included
inline constexpr uint32_t kMaxData = 9;           // data bytes of a message
inline constexpr uint32_t kMaxEvents = 4096;      // events remembered in a block
inline constexpr uint32_t kMaxDeltas = 255;       // delta values a block's table holds, 0 included
inline constexpr uint32_t kMaxSounding = 24;      // notes tracked per channel
inline constexpr uint8_t kSymbolEnd = 0x00;       // the end of an event sub-block
inline constexpr uint8_t kSymbolSilentOn = 0x10;  // 0x10 | channel: note-on of velocity 0

struct Event {
  uint32_t delta;
  uint8_t status;
  uint8_t length;  // data bytes
  uint8_t data[kMaxData];
  uint8_t symbol;
  uint8_t token;  // the delta's token
  uint8_t pad[3];
};

// Bytes the event takes in a sub-block: the delta's 7-bit groups, the
// status and the data.
inline uint32_t EncodedSize(const Event& e) {
  uint32_t groups = 1;
  for (uint32_t d = e.delta >> 7; d != 0; d >>= 7) ++groups;
  return groups + 1 + e.length;
}

// Data bytes of a channel message by its status; 0xF0 and above carry
// their count in the data.
inline uint32_t ChannelDataLength(uint8_t status) {
  switch (status >> 4) {
    case 0xC:
    case 0xD:
      return 1;
    default:
      return 2;
  }
}

inline uint8_t SymbolOf(const Event& e) {
  if ((e.status & 0xF0) == 0x90 && e.data[1] == 0) return static_cast<uint8_t>(kSymbolSilentOn | (e.status & 0x0F));
  return e.status;
}

// The candidates for an 8-bit value in one context: the values last coded
// there, newest first, and how often each place was right.  In a lazily
// cleared table the first counter's tag is the list's.
inline constexpr int kCandidates = 3;
struct Guess {
  uint8_t value[kCandidates];
  uint8_t count;
  Counter hit[kCandidates];
};

struct Channel {
  uint8_t lastKey;
  uint8_t lastInterval;
  uint8_t lastVelocity;
  uint8_t lastRank;
  uint8_t lastController;
  uint8_t sounding;            // notes in keys
  uint8_t keys[kMaxSounding];  // sounding notes, oldest first
  uint8_t controllers[128];
};

inline int RankOf(const Channel& ch, uint8_t key) {
  for (int i = 0; i < ch.sounding; ++i) {
    if (ch.keys[i] == key) return i;
  }
  return -1;
}

inline constexpr int kFast = 30;  // counter limits: fast adaptation
inline constexpr int kSlow = 60;
inline constexpr int kPriorWeight = 1;  // updates a prior counts for

inline uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  return h ^ (h >> 15);
}

// Slots of the hashed tables (powers of two).  A block holds some 1500
// events; the tables are set a slot at a time as a block uses them, so
// their size costs memory, not time at each block's start.
inline constexpr uint32_t kStatusSlots = 4096;
inline constexpr uint32_t kDeltaSlots = 4096;
inline constexpr uint32_t kDeltaBroadSlots = 4096;
inline constexpr uint32_t kVelocitySlots = 2048;
inline constexpr uint32_t kKeySlots = 4096;
inline constexpr uint32_t kKeyBroadSlots = 2048;
inline constexpr uint32_t kRankSlots = 256;
inline constexpr uint32_t kValueSlots = 512;
inline constexpr uint32_t kDataSlots = 256;
inline constexpr uint32_t kRepeatSlots = 32768;

// The fields coded through candidate lists, each with its priors and
// mixer weights.
enum Field : int {
  kFieldDelta,
  kFieldVelocity,
  kFieldDrumKey,
  kFieldInterval,
  kFieldRank,
  kFieldReleaseVelocity,
  kFieldController,
  kFieldValue,
  kFieldData,
  kFieldStatus,
  kFieldRaw,
  kFields
};

inline constexpr uint32_t kAltBits = 14;
inline constexpr uint32_t kAltSlots = 1u << kAltBits;
inline constexpr int kMixShift = 10;
inline constexpr int kMixRate = 4;

// A mixer's weights (65536 is 1.0): the place counter's stored less 1.0,
// so that zeroed weights give the place counter alone.
struct Weights {
  int32_t w[3];
};

// Counter trees by a context, each row cleared when a block first uses it.
template <int kRows, int kNodes>
struct TreeRows {
  Counter row[kRows][kNodes];
  uint8_t tag[kRows];
};

// Everything learnt in a block.  The statistics (the counters, candidate
// lists, priors and weights) start each block from the primed state, what
// the model learnt from the training data (music_primer.cpp); the block's
// own state (from channels on, and the repeat tables) starts at zero.  The
// hashed tables and the tree rows are not set at the start of a block but
// tagged with the block they were last used in (the block count modulo 64,
// all set at once when it comes round to 0) and set one slot or row at a
// time when a block first looks at them.
inline constexpr uint32_t kTagPeriod = 64;
struct Model {
  // lazily cleared: whole-event repeats (tag << 16 | index + 1 of the event that followed)
  uint32_t repeatAt[kRepeatSlots];      // by a hash of the last three events
  uint32_t longRepeatAt[kRepeatSlots];  // the same by the last seven events
  Guess statusGuess[kStatusSlots];
  Guess deltaGuess[kDeltaSlots];
  Guess deltaBroad[kDeltaBroadSlots];
  Guess velocityGuess[kVelocitySlots];
  Guess keyGuess[kKeySlots];
  Guess keyBroad[kKeyBroadSlots];
  Guess rankGuess[kRankSlots];
  Guess controllerGuess[256];
  Guess valueGuess[kValueSlots];
  Guess dataGuess[kDataSlots];
  Guess statusBroad[256];
  Counter alt[kAltSlots];  // value-specific counters of a second context
  TreeRows<16, 256> statusTree;
  TreeRows<9, 256> deltaTree;
  TreeRows<16, 128> velocityTree;
  TreeRows<16, 128> valueTree;
  TreeRows<16, 128> dataTree;
  TreeRows<16, 128> sysexTree;
  TreeRows<4, 256> rawLengthTree;
  TreeRows<16, 256> rawByteTree;

  // cleared with each block
  Counter repeatHit[64];
  Counter longRepeatHit[64];
  Counter deltaBucket[32];
  Counter deltaMantissa[32][8];
  Guess velocityBroad[16];
  Counter keyTree[2][128];
  Guess rankBroad[32];
  Counter rankTree[8][32];
  Counter rawKeyTree[128];
  Guess offVelocityGuess[16];
  Counter offVelocityTree[128];
  Counter controllerTree[128];
  Counter lengthTree[16][16];
  Counter kindTree[8][8];
  Counter rawKindTree[256];
  Guess rawGuess[3][16];  // by kind (header, end, other) and position
  Counter prior[kFields][2 * kCandidates];
  Weights weights[kFields][2 * kCandidates];
  Channel channels[16];
  uint32_t deltas[kMaxDeltas];  // token -> value; token 0 is delta 0
  uint8_t tokenAt[512];         // delta values by hash (open addressing): token + 1, 0 for none
  uint32_t deltaCount;
  uint32_t eventCount;
  uint32_t repeatRun;
  uint8_t symbol1, symbol2, symbol3;  // the last three symbols
  uint8_t token1, token2;             // the last two delta tokens
  uint8_t tokenBySymbol[256];         // the last delta token of each symbol
  uint32_t eventHash[7];              // hashes of the last seven events, newest first
  Event history[kMaxEvents];  // not cleared: only the first eventCount are read
  const Model* start;         // the state blocks start from (null: zero)
  uint32_t blocks;            // blocks started (the tag is this modulo kTagPeriod)
  uint8_t tag;

  // The start of a block from start, a model whose lazily cleared tables
  // hold what a block starts with under tag 0 and whose block state is
  // zero: the tables cleared with each block are copied, the others are
  // copied a slot or row at a time as the block first uses them.
  void Start(const Model& from) {
    start = &from;
    ++blocks;
    tag = static_cast<uint8_t>(blocks % kTagPeriod);
    if (tag == 0) {
      std::memcpy(static_cast<void*>(this), &from, offsetof(Model, history));
    } else {
      std::memcpy(repeatHit, from.repeatHit, offsetof(Model, history) - offsetof(Model, repeatHit));
    }
    // the lists copied here are this block's already
    for (Guess& g : velocityBroad) g.hit[0].tag = tag;
    for (Guess& g : rankBroad) g.hit[0].tag = tag;
    for (Guess& g : offVelocityGuess) g.hit[0].tag = tag;
    for (auto& row : rawGuess) {
      for (Guess& g : row) g.hit[0].tag = tag;
    }
    deltaCount = 1;
  }
  // Everything at zero, tag 0 for good: the start of the training, whose
  // statistics carry on from piece to piece.
  void Clear() {
    std::memset(static_cast<void*>(this), 0, offsetof(Model, history));
    start = nullptr;
    blocks = 0;
    tag = 0;
    deltaCount = 1;
  }
  // The block's own state at zero (the repeat tables, the channels and the
  // last events), the statistics as they are: the start of a training piece.
  void ClearBlockState() {
    std::memset(repeatAt, 0, sizeof repeatAt);
    std::memset(longRepeatAt, 0, sizeof longRepeatAt);
    std::memset(static_cast<void*>(channels), 0, offsetof(Model, history) - offsetof(Model, channels));
    deltaCount = 1;
  }

  // A list of a lazily cleared table, empty when this block has not used it.
  Guess& Fresh(Guess& g) {
    if (g.hit[0].tag != tag) {
      g = Guess{};
      g.hit[0].tag = tag;
    }
    return g;
  }
  Counter& Fresh(Counter& k) {
    if (k.tag != tag) k = Counter{0, 0, tag};
    return k;
  }
  template <int kRows, int kNodes>
  Counter* Fresh(TreeRows<kRows, kNodes>& t, uint32_t row) {
    if (t.tag[row] != tag) {
      if (start != nullptr) {  // the same row of the start model
        const auto* from = reinterpret_cast<const TreeRows<kRows, kNodes>*>(
            reinterpret_cast<const char*>(start) + (reinterpret_cast<char*>(&t) - reinterpret_cast<char*>(this)));
        std::memcpy(static_cast<void*>(t.row[row]), from->row[row], sizeof t.row[row]);
      } else {
        std::memset(static_cast<void*>(t.row[row]), 0, sizeof t.row[row]);
      }
      t.tag[row] = tag;
    }
    return t.row[row];
  }
  // The index + 1 of the event a repeat slot names, 0 for none.
  uint32_t RepeatAt(const uint32_t* table, uint32_t slot) const {
    const uint32_t v = table[slot];
    return v >> 16 == tag ? v & 0xFFFF : 0;
  }
};

template <int kLimit, class C>
[[gnu::always_inline]] inline int CodeBit(C& c, Counter& k, int bit) {
  bit = c.Code(bit, k.p());
  Update<kLimit>(k, bit);
  return bit;
}

// A value of bits bits through a binary tree of counters (tree[1] is the
// root; tree holds 2^bits counters).
template <int kLimit, class C>
inline uint32_t CodeTree(C& c, Counter* tree, int bits, uint32_t value) {
  uint32_t node = 1;
  for (int i = bits - 1; i >= 0; --i)
    node = node * 2 + static_cast<uint32_t>(CodeBit<kLimit>(c, tree[node], (value >> i) & 1));
  return node - (1u << bits);
}

inline void MoveToFront(Guess& g, uint32_t value) {
  static_assert(kCandidates == 3);
  const auto v = static_cast<uint8_t>(value);
  if (g.count != 0 && g.value[0] == v) return;
  if (g.count > 1 && g.value[1] == v) {
    g.value[1] = g.value[0];
  } else {
    if (g.count < kCandidates) ++g.count;
    g.value[2] = g.value[1];
    g.value[1] = g.value[0];
  }
  g.value[0] = v;
}

// The candidates of a context, then those of a broader one (b, may be null)
// that were not among them, then the fallback (a callable coding the value)
// when all miss.  Each candidate is one decision: is it this one?

// A candidate's counter in a context met for the first time starts from
// prior, which learns what the first decision of a fresh context does.
template <class C>
[[gnu::always_inline]] inline int CodeHit(C& c, Counter& k, Counter& prior, int bit) {
  if (k.n == 0) {
    k.pz = prior.pz;
    k.n = kPriorWeight;
    bit = CodeBit<kFast>(c, k, bit);
    Update<kFast>(prior, bit);
    return bit;
  }
  return CodeBit<kFast>(c, k, bit);
}

// A candidate's decision mixed with a value-specific counter of a second
// context (alt): a logistic mix of the two stretched probabilities and a
// bias, with weights learnt per field and place.
template <class C>
[[gnu::always_inline]] inline int CodeMixed(C& c, Counter& k, Counter& prior, Counter& alt, Weights& w, int bit) {
  const bool fresh = k.n == 0;
  if (fresh) {
    k.pz = prior.pz;
    k.n = kPriorWeight;
  }
  const int s0 = Stretch(k.p());
  const int s1 = Stretch(alt.p());
  const int dot = static_cast<int>(((static_cast<int64_t>(w.w[0]) + 65536) * s0 + static_cast<int64_t>(w.w[1]) * s1 +
                                    static_cast<int64_t>(w.w[2]) * 256) >> 16);
  const int p = Squash(dot);
  bit = c.Code(bit, static_cast<uint32_t>(p) * 16 + 8);
  const int err = ((bit << 12) - p) * kMixRate;
  w.w[0] += (s0 * err) >> kMixShift;
  w.w[1] += (s1 * err) >> kMixShift;
  w.w[2] += (256 * err) >> kMixShift;
  Update<kFast>(k, bit);
  Update<kFast>(alt, bit);
  if (fresh) Update<kFast>(prior, bit);
  return bit;
}

inline uint32_t AltSlot(uint32_t context, uint32_t value) { return (context ^ (value * 0x9E3779B1u)) >> (32 - kAltBits); }

// The candidates of field's lists a and b (b may be null); with kMix each
// decision is mixed with the alt counter of (altContext, candidate).
template <bool kMix, class C, class Fallback>
inline uint32_t CodeLists(C& c, Model& m, int field, uint32_t altContext, Guess& a, Guess* b, uint32_t value,
                          Fallback fallback) {
  Counter* prior = m.prior[field];
  Weights* w = m.weights[field];
  uint32_t result = 0;
  m.Fresh(a);
  if (b != nullptr) m.Fresh(*b);
  for (int i = 0; i < a.count; ++i) {
    const int hit = value == a.value[i];
    if (kMix ? CodeMixed(c, a.hit[i], prior[i], m.Fresh(m.alt[AltSlot(altContext, a.value[i])]), w[i], hit)
             : CodeHit(c, a.hit[i], prior[i], hit)) {
      result = a.value[i];
      goto found;
    }
  }
  if (b != nullptr) {
    for (int i = 0; i < b->count; ++i) {
      const uint8_t v = b->value[i];
      bool tried = false;
      for (int k = 0; k < a.count; ++k) tried |= a.value[k] == v;
      if (tried) continue;
      const int hit = value == v;
      if (kMix ? CodeMixed(c, b->hit[i], prior[kCandidates + i], m.Fresh(m.alt[AltSlot(altContext, v)]), w[kCandidates + i], hit)
               : CodeHit(c, b->hit[i], prior[kCandidates + i], hit)) {
        result = v;
        goto found;
      }
    }
  }
  result = fallback(value);
found:
  MoveToFront(a, result);
  if (b != nullptr) MoveToFront(*b, result);
  return result;
}

template <class C, class Fallback>
inline uint32_t CodeGuessed(C& c, Model& m, int field, Guess& a, Guess* b, uint32_t value, Fallback fallback) {
  return CodeLists<false>(c, m, field, 0, a, b, value, fallback);
}

template <class C, class Fallback>
inline uint32_t CodeMixedGuessed(C& c, Model& m, int field, uint32_t altContext, Guess& a, Guess* b, uint32_t value,
                                 Fallback fallback) {
  return CodeLists<true>(c, m, field, altContext, a, b, value, fallback);
}

inline uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The token of a delta value in the block's table, or -1.
inline int TokenOf(const Model& m, uint32_t value) {
  if (value == 0) return 0;
  for (uint32_t slot = Hash(value) & 511;; slot = (slot + 1) & 511) {
    const uint32_t at = m.tokenAt[slot];
    if (at == 0) return -1;
    if (m.deltas[at - 1] == value) return static_cast<int>(at - 1);
  }
}

// The delta: a token of the block's table, or a new value (then added).
template <class C>
inline void CodeDelta(C& c, Model& m, Event& e, uint8_t symbol) {
  uint32_t token = 0;
  if constexpr (C::kEncoding) {
    const int found = TokenOf(m, e.delta);
    token = found < 0 ? m.deltaCount : static_cast<uint32_t>(found);  // new unless found
  }
  Guess& g = m.deltaGuess[Hash(symbol, m.token1, m.token2 | m.symbol1 << 8) & (kDeltaSlots - 1)];
  const uint32_t count = m.deltaCount;
  const uint32_t bySymbol = m.tokenBySymbol[symbol];
  Guess& broad = m.deltaBroad[Hash(symbol, bySymbol, m.token1 | m.symbol1 << 8) & (kDeltaBroadSlots - 1)];
  token = CodeMixedGuessed(c, m, kFieldDelta, Hash(0xD1, symbol, bySymbol | m.symbol1 << 8), g, &broad, token,
                           [&](uint32_t t) {
                             const uint32_t bits = BitLength(count);
                             return CodeTree<kFast>(c, m.Fresh(m.deltaTree, bits), static_cast<int>(bits), t);
                           });
  if (token >= count) {
    // A new value, never 0: its bit length, then the bits below the top one.
    uint32_t value = e.delta;
    const uint32_t length = CodeTree<kFast>(c, m.deltaBucket, 5, BitLength(value) - 1) + 1;
    uint32_t v = 1;
    for (int i = static_cast<int>(length) - 2; i >= 0; --i) {
      const int bit = (value >> i) & 1;
      const int top = static_cast<int>(length) - 2 - i;
      v = v * 2 +
          static_cast<uint32_t>(
              top < 3 ? CodeBit<kFast>(c, m.deltaMantissa[length - 1][((1 << top) + (v & ((1 << top) - 1))) & 7], bit)
                      : c.Code(bit, 32768));
    }
    e.delta = v;
    token = count;  // its token; when the table is full it stands alone
    if (count < kMaxDeltas) {
      m.deltas[m.deltaCount++] = v;
      uint32_t slot = Hash(v) & 511;  // open addressing: the table is never half full
      while (m.tokenAt[slot] != 0) slot = (slot + 1) & 511;
      m.tokenAt[slot] = static_cast<uint8_t>(count + 1);
    }
  } else {
    e.delta = m.deltas[token];
  }
  e.token = static_cast<uint8_t>(token);
}

inline void Remove(Channel& ch, int at) {
  const int last = ch.sounding - 1;
  for (int i = at; i < last; ++i) {
    ch.keys[i] = ch.keys[i + 1];
  }
  ch.sounding = static_cast<uint8_t>(last);
}

inline void NoteOff(Channel& ch, uint8_t key) {
  const int at = RankOf(ch, key);
  if (at < 0) return;
  Remove(ch, at);
}

inline void NoteOn(Channel& ch, uint8_t key) {
  const int at = RankOf(ch, key);
  if (at >= 0) Remove(ch, at);
  if (ch.sounding == kMaxSounding) Remove(ch, 0);
  ch.keys[ch.sounding++] = key;
}

// What every event teaches the model, coded or repeated.
inline void Learn(Model& m, const Event& e) {
  const uint32_t channel = e.status & 0x0F;
  Channel& ch = m.channels[channel];
  switch (e.symbol >> 4) {
    case 0x9:
      ch.lastInterval = static_cast<uint8_t>((e.data[0] - ch.lastKey) & 0x7F);
      ch.lastKey = e.data[0];
      ch.lastVelocity = e.data[1];
      NoteOn(ch, e.data[0]);
      break;
    case 0x8:
    case 0x1:
      NoteOff(ch, e.data[0]);
      break;
    case 0xB:
      ch.lastController = e.data[0];
      ch.controllers[e.data[0]] = e.data[1];
      break;
    default:
      break;
  }
  m.symbol3 = m.symbol2;
  m.symbol2 = m.symbol1;
  m.symbol1 = e.symbol;
  m.tokenBySymbol[e.symbol] = e.token;
  m.token2 = m.token1;
  m.token1 = e.token;
  uint32_t h = Hash(e.delta, e.status, e.length);
  for (uint32_t i = 0; i < e.length; ++i) h = Hash(h, e.data[i]);
  for (int i = 6; i > 0; --i) m.eventHash[i] = m.eventHash[i - 1];
  m.eventHash[0] = h;
}

inline uint32_t RepeatSlot(const Model& m) {
  return Hash(m.eventHash[0], m.eventHash[1], m.eventHash[2]) & (kRepeatSlots - 1);
}

// The same by the last seven events: a second prediction, tried when the
// first is missing or was wrong.
inline uint32_t LongRepeatSlot(const Model& m) {
  return Hash(Hash(m.eventHash[0], m.eventHash[1], m.eventHash[2]), Hash(m.eventHash[3], m.eventHash[4], m.eventHash[5]),
              m.eventHash[6]) &
         (kRepeatSlots - 1);
}

inline bool SameEvent(const Event& a, const Event& b) {
  return a.delta == b.delta && a.status == b.status && a.length == b.length &&
         std::memcmp(a.data, b.data, a.length) == 0;
}

// The data bytes of a message whose status is coded; false for a length
// that no encoder codes.
template <class C>
inline bool CodeData(C& c, Model& m, Event& e) {
  const uint8_t symbol = e.symbol;
  const uint32_t channel = e.status & 0x0F;
  Channel& ch = m.channels[channel];
  switch (symbol >> 4) {
    case 0x9: {
      Guess& gv = m.velocityGuess[Hash(channel, ch.lastVelocity, ch.lastKey + 0x300) & (kVelocitySlots - 1)];
      e.data[1] = static_cast<uint8_t>(CodeMixedGuessed(
          c, m, kFieldVelocity, Hash(0xE1, channel, m.symbol1 | e.token << 8 | ch.lastVelocity << 16), gv,
          &m.velocityBroad[channel], e.data[1],
          [&](uint32_t v) { return CodeTree<kFast>(c, m.Fresh(m.velocityTree, ch.lastVelocity >> 3), 7, v); }));
      if (channel == 9) {
        Guess& gk = m.keyGuess[Hash(0x100 | e.data[1], ch.lastKey) & (kKeySlots - 1)];
        e.data[0] = static_cast<uint8_t>(CodeGuessed(
            c, m, kFieldDrumKey, gk,
            &m.keyBroad[Hash(0x100 | e.data[1]) & (kKeyBroadSlots - 1)], e.data[0],
            [&](uint32_t k) { return CodeTree<kFast>(c, m.keyTree[1], 7, k); }));
      } else {
        Guess& gk = m.keyGuess[Hash(channel, ch.lastInterval, ch.lastKey + 0x400) & (kKeySlots - 1)];
        const uint32_t interval = CodeMixedGuessed(
            c, m, kFieldInterval, Hash(0xF2, channel, ch.lastInterval | m.symbol1 << 8), gk,
            &m.keyBroad[Hash(channel, ch.lastKey, 0x300) & (kKeyBroadSlots - 1)], (e.data[0] - ch.lastKey) & 0x7F,
            [&](uint32_t i) { return CodeTree<kFast>(c, m.keyTree[0], 7, i); });
        e.data[0] = static_cast<uint8_t>((ch.lastKey + interval) & 0x7F);
      }
      return true;
    }
    case 0x8:
    case 0x1: {
      int rank = 0;
      if constexpr (C::kEncoding) {
        rank = RankOf(ch, e.data[0]);
        if (rank < 0) rank = ch.sounding;
      }
      const uint32_t count = ch.sounding;
      Guess& gr = m.rankGuess[Hash(count, ch.lastRank) & (kRankSlots - 1)];
      rank = static_cast<int>(
          CodeGuessed(c, m, kFieldRank, gr, &m.rankBroad[count < 31 ? count : 31], static_cast<uint32_t>(rank),
                      [&](uint32_t r) { return CodeTree<kFast>(c, m.rankTree[count < 7 ? count : 7], 5, r); }));
      if (rank >= static_cast<int>(count)) {
        e.data[0] = static_cast<uint8_t>(CodeTree<kFast>(c, m.rawKeyTree, 7, e.data[0]));
      } else {
        e.data[0] = ch.keys[rank];
      }
      ch.lastRank = static_cast<uint8_t>(rank);
      if (symbol >> 4 == 0x1) {
        e.data[1] = 0;
      } else {
        Guess& gv = m.offVelocityGuess[channel];
        e.data[1] = static_cast<uint8_t>(CodeGuessed(
            c, m, kFieldReleaseVelocity, gv, nullptr, e.data[1], [&](uint32_t v) { return CodeTree<kFast>(c, m.offVelocityTree, 7, v); }));
      }
      return true;
    }
    case 0xB: {
      Guess& gc = m.controllerGuess[Hash(channel, ch.lastController) & 255];
      e.data[0] = static_cast<uint8_t>(CodeGuessed(
          c, m, kFieldController, gc, nullptr, e.data[0], [&](uint32_t n) { return CodeTree<kFast>(c, m.controllerTree, 7, n); }));
      const uint8_t last = ch.controllers[e.data[0]];
      Guess& gv = m.valueGuess[Hash(channel, e.data[0]) & (kValueSlots - 1)];
      const uint32_t diff = CodeGuessed(c, m, kFieldValue, gv, nullptr, (e.data[1] - last) & 0x7F, [&](uint32_t d) {
        return CodeTree<kFast>(c, m.Fresh(m.valueTree, e.data[0] & 15), 7, d);
      });
      e.data[1] = static_cast<uint8_t>((last + diff) & 0x7F);
      return true;
    }
    case 0xA:
    case 0xC:
    case 0xD:
    case 0xE: {
      const uint32_t kind = symbol >> 4;
      for (uint32_t i = 0; i < e.length; ++i) {
        Guess& g = m.dataGuess[Hash(symbol, i, i ? e.data[i - 1] : 0x80) & (kDataSlots - 1)];
        e.data[i] = static_cast<uint8_t>(CodeGuessed(c, m, kFieldData, g, nullptr, e.data[i], [&](uint32_t v) {
          return CodeTree<kFast>(c, m.Fresh(m.dataTree, (kind - 0xA) * 2 + (i & 1)), 7, v);
        }));
      }
      return true;
    }
    default: {  // 0xF0 and above: the count of data bytes, then the bytes
      e.length = static_cast<uint8_t>(CodeTree<kFast>(c, m.lengthTree[symbol & 15], 4, e.length));
      if (e.length > kMaxData) return false;
      for (uint32_t i = 0; i < e.length; ++i) {
        e.data[i] = static_cast<uint8_t>(CodeTree<kFast>(c, m.Fresh(m.sysexTree, i < 15 ? i : 15), 7, e.data[i]));
      }
      return true;
    }
  }
}

enum Coded { kCodedEvent, kCodedEnd, kCodedDamage };

// One event: the repeat flag, else its status symbol (which may be the end
// of the sub-block), delta and data.  The event is learnt.  Only a decoder
// meets damage: a symbol or a length that no encoder codes.
template <class C>
inline Coded CodeEvent(C& c, Model& m, Event& e) {
  const uint32_t slot = RepeatSlot(m);
  const uint32_t longSlot = LongRepeatSlot(m);
  const uint32_t at = m.RepeatAt(m.repeatAt, slot);
  const Event* tried = nullptr;
  if (at != 0 && at <= m.eventCount) {
    const Event& predicted = m.history[at - 1];
    bool same = false;
    if constexpr (C::kEncoding) same = e.symbol != kSymbolEnd && SameEvent(predicted, e);
    Counter& k = m.repeatHit[(m.repeatRun < 15 ? m.repeatRun : 15) * 4 + (predicted.symbol == m.symbol1) * 2 +
                             (predicted.token == m.token1)];
    if (CodeBit<kSlow>(c, k, same)) {
      e = predicted;
      ++m.repeatRun;
      goto learnt;
    }
    tried = &predicted;
  }
  {
    const uint32_t longAt = m.RepeatAt(m.longRepeatAt, longSlot);
    if (longAt != 0 && longAt <= m.eventCount && (tried == nullptr || !SameEvent(m.history[longAt - 1], *tried))) {
      const Event& predicted = m.history[longAt - 1];
      bool same = false;
      if constexpr (C::kEncoding) same = e.symbol != kSymbolEnd && SameEvent(predicted, e);
      Counter& k = m.longRepeatHit[(m.repeatRun < 15 ? m.repeatRun : 15) * 4 + (tried != nullptr) * 2 +
                                (predicted.token == m.token1)];
      if (CodeBit<kSlow>(c, k, same)) {
        e = predicted;
        ++m.repeatRun;
        goto learnt;
      }
    }
  }
  m.repeatRun = 0;
  {
    Guess& g = m.statusGuess[Hash(m.symbol1, m.symbol2, m.symbol3 + 1) & (kStatusSlots - 1)];
    const uint8_t previous = m.symbol1;
    e.symbol = static_cast<uint8_t>(CodeGuessed(
        c, m, kFieldStatus, g, &m.statusBroad[m.symbol1], e.symbol,
        [&](uint32_t s) { return CodeTree<kFast>(c, m.Fresh(m.statusTree, previous >> 4), 8, s); }));
  }
  if (e.symbol == kSymbolEnd) return kCodedEnd;
  if (e.symbol < 0x80) {
    if ((e.symbol & 0xF0) != kSymbolSilentOn) return kCodedDamage;
    e.status = static_cast<uint8_t>(0x90 | (e.symbol & 0x0F));
  } else {
    e.status = e.symbol;
  }
  if (e.status < 0xF0) e.length = static_cast<uint8_t>(ChannelDataLength(e.status));
  CodeDelta(c, m, e, e.symbol);
  if (!CodeData(c, m, e)) return kCodedDamage;
learnt:
  if (m.eventCount < kMaxEvents) {
    m.history[m.eventCount++] = e;
    m.repeatAt[slot] = static_cast<uint32_t>(m.tag) << 16 | m.eventCount;
    m.longRepeatAt[longSlot] = static_cast<uint32_t>(m.tag) << 16 | m.eventCount;
  }
  Learn(m, e);
  return kCodedEvent;
}

}  // namespace wqlossless::music
