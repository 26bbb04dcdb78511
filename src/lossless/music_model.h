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
// the block's own delta values, first against the one the notes' timing
// predicts (a note as long as the last, onsets as far apart as the last
// two); then the data bytes by message kind:
// a note-on's key before its velocity (the key as an interval from the
// channel's last, a drum key by the last two), the velocity by the key's
// last velocity; a note-off's key as its rank among the notes sounding on
// its channel; a controller's value against its last value; and so on.
// Most fields are coded through candidate lists (the values last coded in
// the same context, then in a broader one, one decision each) with a
// fallback to a binary tree; for the delta each candidate's decision is
// mixed with a counter of that value in a second context.
// docs/block-codec.md gives the format.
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
  uint8_t lastBytes[3][2];       // the last data of key pressure, program and channel pressure
  uint8_t bendHigh;              // the last pitch bend's high byte exclusive-or 0x40 (0: centred)
  uint8_t bendLow;               // and its low byte
  uint8_t bendStep;              // the high byte's step from the bend before
  uint8_t controllerSteps[128];  // each controller's last change
  uint8_t prevKey;               // the key before lastKey
  uint8_t keyVelocity[128];      // the velocity of each key's last note-on
};

// The last data of a channel's key pressure (0xA), program (0xC) or
// channel pressure (0xD) message.
inline uint8_t* LastBytes(Channel& ch, uint32_t kind) { return ch.lastBytes[kind == 0xA ? 0 : kind - 0xB]; }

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
inline constexpr uint32_t kStatusSlots = 2048;
inline constexpr uint32_t kStatusLongSlots = 2048;
inline constexpr uint32_t kReleaseCandidates = 16;
inline constexpr uint32_t kDeltaSlots = 4096;
inline constexpr uint32_t kDeltaBroadSlots = 4096;
inline constexpr uint32_t kVelocitySlots = 2048;
inline constexpr uint32_t kKeySlots = 4096;
inline constexpr uint32_t kKeyBroadSlots = 2048;
inline constexpr uint32_t kRankSlots = 256;
inline constexpr uint32_t kValueSlots = 1024;
inline constexpr uint32_t kDataSlots = 1024;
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
  Guess statusLong[kStatusLongSlots];  // by the last six symbols, checked
  Guess statusGuess[kStatusSlots];     // by the last three symbols, checked
  Guess deltaGuess[kDeltaSlots];
  Guess deltaBroad[kDeltaBroadSlots];
  Guess velocityGuess[kVelocitySlots];
  Guess keyGuess[kKeySlots];
  Guess keyBroad[kKeyBroadSlots];
  Guess rankGuess[kRankSlots];
  Guess controllerGuess[256];
  Guess valueGuess[kValueSlots];
  Guess valueBroad[kValueSlots];
  Guess dataGuess[kDataSlots];
  Guess dataBroad[kDataSlots];
  Guess statusBroad[512];  // by the last symbol and SoundingFlag
  Counter alt[kAltSlots];  // value-specific counters of a second context
  TreeRows<1, 256> statusTree;  // the status's fallback, one for all contexts
  TreeRows<9, 256> deltaTree;
  TreeRows<16, 128> velocityTree;
  TreeRows<16, 128> valueTree;
  TreeRows<16, 128> dataTree;
  TreeRows<16, 128> sysexTree;
  TreeRows<4, 256> rawLengthTree;
  TreeRows<16, 256> rawByteTree;

  // cleared with each block
  Counter repeatHit[256];
  Counter longRepeatHit[64];
  Counter deltaBucket[32];
  Counter deltaMantissa[32][8];
  Counter deltaTimed[22];  // the delta the notes' timing predicts: is it this one?
  Guess velocityBroad[16];
  Counter keyTree[6][128];  // the interval's by IntervalRow, then the drum key's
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
  Counter statusLongPrior[kCandidates];
  uint32_t statusTried[256];  // the symbols tried for the status numbered statusSerial
  uint32_t statusSerial;
  Counter releaseHit[kReleaseCandidates];
  Weights weights[kFields][2 * kCandidates];
  Channel channels[16];
  uint8_t releaseKind[16];  // the kind of each channel's last release exclusive-or 0x80 (0x10 for a silent note-on)
  uint32_t onAt[16];        // the clock at each channel's last note-on
  uint32_t clock;           // events learnt
  uint32_t deltas[kMaxDeltas];  // token -> value; token 0 is delta 0
  uint8_t tokenAt[512];         // delta values by hash (open addressing): token + 1, 0 for none
  uint32_t deltaCount;
  uint32_t eventCount;
  uint32_t matchNext;    // index + 1 of the event after the last one repeated
  uint32_t matchLength;  // how many events before matchNext's equal the last ones, up to 15
  uint8_t symbol1, symbol2, symbol3;  // the last three symbols
  uint32_t symbolHash;                // the four symbols before those, newest in the low byte
  uint8_t token1, token2;             // the last two delta tokens
  uint8_t tokenBySymbol[256];         // the last delta token of each symbol
  uint32_t eventHash[7];              // hashes of the last seven events, newest first
  uint32_t time;                      // the block's running time: its deltas so far
  uint32_t noteLength[16];            // each channel's last note length
  uint32_t keyLength[16][128];        // each key's last note length, 0 for none yet
  uint32_t lastOnset[16];             // each channel's last note-on time
  uint32_t onsetGap[16];              // and the time between its last two
  uint8_t timedRun[16];               // each channel's last predictions of a release: hit bits, newest lowest
  uint8_t onsetRun[16];               // and of a note-on
  Event history[kMaxEvents];  // not cleared: only the first eventCount are read
  uint32_t historyHash[kMaxEvents];  // the events' hashes, the same
  uint32_t onTime[16][128];   // not cleared: read only for a sounding note, set at its note-on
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
  // The same, for a list whose second counter's tag is a check of its
  // context: a list of another context is emptied.
  Guess& Checked(Guess& g, uint8_t check) {
    if (g.hit[0].tag != tag || g.hit[1].tag != check) {
      g = Guess{};
      g.hit[0].tag = tag;
      g.hit[1].tag = check;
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
// decision is mixed with the alt counter of (altContext, candidate).  A
// candidate equal to excluded (known not to be the value) is passed over.
template <bool kMix, class C, class Fallback>
inline uint32_t CodeLists(C& c, Model& m, int field, uint32_t altContext, Guess& a, Guess* b, uint32_t value,
                          Fallback fallback, uint32_t excluded = 256) {
  Counter* prior = m.prior[field];
  Weights* w = m.weights[field];
  uint32_t result = 0;
  m.Fresh(a);
  if (b != nullptr) m.Fresh(*b);
  for (int i = 0; i < a.count; ++i) {
    if (a.value[i] == excluded) continue;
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
      if (tried || v == excluded) continue;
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

// A delta value the block has not held yet: its token (when the table is
// full, the one past it, standing alone).
inline uint32_t AddDelta(Model& m, uint32_t v) {
  const uint32_t count = m.deltaCount;
  if (count < kMaxDeltas) {
    m.deltas[m.deltaCount++] = v;
    uint32_t slot = Hash(v) & 511;  // open addressing: the table is never half full
    while (m.tokenAt[slot] != 0) slot = (slot + 1) & 511;
    m.tokenAt[slot] = static_cast<uint8_t>(count + 1);
  }
  return count;
}

// The delta the notes' timing predicts for an event of symbol: for a
// release, the one that makes the channel's oldest sounding note as long as
// its last note was.  False when there is none.
inline bool TimedDelta(const Model& m, uint8_t symbol, uint32_t* delta) {
  const uint32_t kind = symbol >> 4;
  if (kind != 0x8 && kind != 0x1) return false;
  const uint32_t channel = symbol & 0x0F;
  const Channel& ch = m.channels[channel];
  if (ch.sounding == 0) return false;
  const uint32_t elapsed = m.time - m.onTime[channel][ch.keys[0]];
  const uint32_t length = m.noteLength[channel];
  if (length < elapsed) return false;
  *delta = length - elapsed;
  return true;
}

// The delta.  A note-on's first decision is the delta that repeats the
// channel's last time between onsets (when that is a value of the table and
// not the list's first); a release's the one that makes the channel's
// oldest sounding note as long as its last note, then the one that makes it
// as long as the last note of its key.  Else a token of the block's table
// through the lists (passing over a predicted value that missed), or a new
// value (then added).
template <class C>
inline void CodeDelta(C& c, Model& m, Event& e, uint8_t symbol) {
  uint32_t token = 0;
  Guess& g = m.deltaGuess[Hash(symbol, m.token1, m.token2 | m.symbol1 << 8) & (kDeltaSlots - 1)];
  const uint32_t bySymbol = m.tokenBySymbol[symbol];
  Guess& broad = m.deltaBroad[Hash(symbol, bySymbol, m.token1 | m.symbol1 << 8) & (kDeltaBroadSlots - 1)];
  const uint32_t altContext = Hash(0xD1, symbol, bySymbol | m.symbol1 << 8);
  uint32_t timed = 0;
  uint32_t excluded = 256;
  // a timed decision's delta taken: its token to the front of both lists
  const auto take = [&](uint32_t taken, uint32_t value) {
    m.Fresh(broad);
    MoveToFront(g, taken);
    MoveToFront(broad, taken);
    e.delta = value;
    e.token = static_cast<uint8_t>(taken);
  };
  if (symbol >> 4 == 0x9) {
    // a note-on: the delta that repeats the channel's last time between
    // onsets, when it is a value of the table and not the list's first
    const uint32_t channel = symbol & 0x0F;
    const uint32_t elapsed = m.time - m.lastOnset[channel];
    const uint32_t gap = m.onsetGap[channel];
    if (elapsed != 0 && gap > elapsed) {
      const uint32_t next = gap - elapsed;
      const int found = TokenOf(m, next);
      m.Fresh(g);
      if (found >= 0 && !(g.count != 0 && g.value[0] == static_cast<uint32_t>(found))) {
        uint8_t& run = m.onsetRun[channel];
        Counter& k = m.deltaTimed[20 + (run & 1)];
        const int hit = CodeBit<20>(c, k, C::kEncoding ? e.delta == next : 0);
        run = static_cast<uint8_t>(run << 1 | hit);
        if (hit) {
          take(static_cast<uint32_t>(found), next);
          return;
        }
        excluded = static_cast<uint32_t>(found);
      }
    }
  } else if (TimedDelta(m, symbol, &timed)) {
    uint8_t& run = m.timedRun[symbol & 0x0F];
    const int found = TokenOf(m, timed);
    m.Fresh(g);
    const uint32_t top = g.count != 0 && found >= 0 && g.value[0] == static_cast<uint32_t>(found);
    Counter& k = m.deltaTimed[(run & 1) * 8 + (timed == 0) * 4 + top * 2 + (found < 0)];
    const int hit = CodeBit<20>(c, k, C::kEncoding ? e.delta == timed : 0);
    run = static_cast<uint8_t>(run << 1 | hit);
    if (hit) {
      take(found >= 0 ? static_cast<uint32_t>(found) : AddDelta(m, timed), timed);
      return;
    }
    if (found >= 0) excluded = static_cast<uint32_t>(found);
    // then the delta that makes the note as long as the last of its key
    const Channel& ch = m.channels[symbol & 0x0F];
    const uint32_t byKey = m.keyLength[symbol & 0x0F][ch.keys[0]];
    const uint32_t elapsed = m.time - m.onTime[symbol & 0x0F][ch.keys[0]];
    if (byKey != 0 && byKey >= elapsed && byKey - elapsed != timed) {
      const uint32_t second = byKey - elapsed;
      const int found2 = TokenOf(m, second);
      const uint32_t top2 = g.count != 0 && found2 >= 0 && g.value[0] == static_cast<uint32_t>(found2);
      Counter& k2 = m.deltaTimed[16 + top2 * 2 + (found2 < 0)];
      if (CodeBit<kFast>(c, k2, C::kEncoding ? e.delta == second : 0)) {
        take(found2 >= 0 ? static_cast<uint32_t>(found2) : AddDelta(m, second), second);
        return;
      }
      if (found2 >= 0 && top2) excluded = static_cast<uint32_t>(found2);
    }
  }
  if constexpr (C::kEncoding) {
    const int found = TokenOf(m, e.delta);
    token = found < 0 ? m.deltaCount : static_cast<uint32_t>(found);  // new unless found
  }
  const uint32_t count = m.deltaCount;
  token = CodeLists<true>(
      c, m, kFieldDelta, altContext, g, &broad, token,
      [&](uint32_t t) {
        const uint32_t bits = BitLength(count);
        return CodeTree<kFast>(c, m.Fresh(m.deltaTree, bits), static_cast<int>(bits), t);
      },
      excluded);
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
    token = AddDelta(m, v);
  } else {
    e.delta = m.deltas[token];
  }
  e.token = static_cast<uint8_t>(token);
}

// The row of the interval's fallback tree: the last interval's direction
// and size.
inline uint32_t IntervalRow(uint32_t last) {
  if (last == 0) return 0;
  const uint32_t up = last < 64;
  const uint32_t size = up ? last : 128 - last;
  return 1 + !up * 2 + (size > 9);
}

inline void Remove(Channel& ch, int at) {
  const int last = ch.sounding - 1;
  for (int i = at; i < last; ++i) {
    ch.keys[i] = ch.keys[i + 1];
  }
  ch.sounding = static_cast<uint8_t>(last);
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
  ++m.clock;
  m.time += e.delta;  // the timing of notes: their starts, each channel's last note length
  switch (e.symbol >> 4) {
    case 0x9:
      m.onAt[channel] = m.clock;
      ch.lastInterval = static_cast<uint8_t>((e.data[0] - ch.lastKey) & 0x7F);
      ch.prevKey = ch.lastKey;
      ch.lastKey = e.data[0];
      ch.lastVelocity = e.data[1];
      ch.keyVelocity[e.data[0]] = e.data[1];
      NoteOn(ch, e.data[0]);
      m.onTime[channel][e.data[0] & 0x7F] = m.time;
      if (m.time != m.lastOnset[channel]) {
        m.onsetGap[channel] = m.time - m.lastOnset[channel];
        m.lastOnset[channel] = m.time;
      }
      break;
    case 0x8:
    case 0x1: {
      m.releaseKind[channel] = static_cast<uint8_t>((e.symbol & 0xF0) ^ 0x80);
      const int at = RankOf(ch, e.data[0]);
      if (at >= 0) {
        m.noteLength[channel] = m.time - m.onTime[channel][e.data[0] & 0x7F];
        m.keyLength[channel][e.data[0] & 0x7F] = m.noteLength[channel];
        Remove(ch, at);
      }
      break;
    }
    case 0xB:
      ch.lastController = e.data[0];
      ch.controllerSteps[e.data[0]] = static_cast<uint8_t>((e.data[1] - ch.controllers[e.data[0]]) & 0x7F);
      ch.controllers[e.data[0]] = e.data[1];
      break;
    case 0xE:
      ch.bendStep = static_cast<uint8_t>((e.data[1] - (ch.bendHigh ^ 0x40)) & 0x7F);
      ch.bendHigh = e.data[1] ^ 0x40;
      ch.bendLow = e.data[0];
      break;
    case 0xA:
    case 0xC:
    case 0xD:
      std::memcpy(LastBytes(ch, e.symbol >> 4), e.data, e.length);
      break;
    default:
      break;
  }
  m.symbolHash = m.symbolHash << 8 | m.symbol3;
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

// A note-on's velocity after its key: the list by the channel's last
// velocity, the key and the key's last velocity, the channel's list, then
// the channel's tree.
template <class C>
inline void CodeVelocity(C& c, Model& m, Event& e, uint32_t channel) {
  Channel& ch = m.channels[channel];
  const uint32_t known = ch.keyVelocity[e.data[0]];
  Guess& gv = m.velocityGuess[Hash(channel, ch.lastVelocity, (known | e.data[0] << 8) + 0x300) & (kVelocitySlots - 1)];
  e.data[1] = static_cast<uint8_t>(CodeGuessed(
      c, m, kFieldVelocity, gv,
      &m.velocityBroad[channel], e.data[1],
      [&](uint32_t v) { return CodeTree<kFast>(c, m.Fresh(m.velocityTree, channel), 7, v); }));
}

// How many events before the one at index at (up to 15) are the last ones
// coded: the length of the match a repeat would continue.
inline uint32_t MatchLength(const Model& m, uint32_t at) {
  if (at + 1 == m.matchNext) return m.matchLength;
  uint32_t n = 0;
  while (n < 15 && n < at && m.historyHash[at - 1 - n] == m.historyHash[m.eventCount - 1 - n]) ++n;
  return n;
}

// The kind of a predicted event: 0 a note-on, 1 a release of a key sounding
// on its channel, 2 a release of one that is not (unlikely to come), 3
// anything else.
inline uint32_t RepeatKind(const Model& m, const Event& e) {
  switch (e.symbol >> 4) {
    case 0x9:
      return 0;
    case 0x8:
    case 0x1:
      return RankOf(m.channels[e.status & 0x0F], e.data[0]) >= 0 ? 1 : 2;
    default:
      return 3;
  }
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
      if (channel == 9) {
        Guess& gk = m.keyGuess[Hash(0x100 | ch.prevKey, ch.lastKey) & (kKeySlots - 1)];
        e.data[0] = static_cast<uint8_t>(CodeGuessed(
            c, m, kFieldDrumKey, gk,
            &m.keyBroad[Hash(0x100 | ch.lastKey | e.token << 9) & (kKeyBroadSlots - 1)], e.data[0],
            [&](uint32_t k) { return CodeTree<kFast>(c, m.keyTree[5], 7, k); }));
        CodeVelocity(c, m, e, channel);
        return true;
      }
      Guess& gk = m.keyGuess[Hash(channel, ch.lastInterval, ch.lastKey + 0x400) & (kKeySlots - 1)];
      const uint32_t interval = CodeGuessed(
          c, m, kFieldInterval, gk,
          &m.keyBroad[Hash(channel, ch.lastKey, 0x300) & (kKeyBroadSlots - 1)], (e.data[0] - ch.lastKey) & 0x7F,
          [&](uint32_t i) { return CodeTree<kFast>(c, m.keyTree[IntervalRow(ch.lastInterval)], 7, i); });
      e.data[0] = static_cast<uint8_t>((ch.lastKey + interval) & 0x7F);
      CodeVelocity(c, m, e, channel);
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
      Guess& gv = m.valueGuess[Hash(channel, e.data[0], ch.controllerSteps[e.data[0]]) & (kValueSlots - 1)];
      Guess& bv = m.valueBroad[Hash(channel, e.data[0]) & (kValueSlots - 1)];
      const uint32_t diff = CodeGuessed(c, m, kFieldValue, gv, &bv, (e.data[1] - last) & 0x7F, [&](uint32_t d) {
        return CodeTree<kFast>(c, m.Fresh(m.valueTree, e.data[0] & 15), 7, d);
      });
      e.data[1] = static_cast<uint8_t>((last + diff) & 0x7F);
      return true;
    }
    case 0xE: {
      // the high byte first, as a step from the channel's last, then the low byte by the high
      const uint8_t lastHigh = ch.bendHigh ^ 0x40;
      const uint8_t lastStep = ch.bendStep;
      Guess& gh = m.dataGuess[Hash(symbol, 1, lastStep | lastHigh << 8) & (kDataSlots - 1)];
      Guess& bh = m.dataBroad[Hash(symbol, 1, lastStep) & (kDataSlots - 1)];
      const uint32_t step = CodeGuessed(c, m, kFieldData, gh, &bh, (e.data[1] - lastHigh) & 0x7F, [&](uint32_t v) {
        return CodeTree<kFast>(c, m.Fresh(m.dataTree, 9), 7, v);
      });
      e.data[1] = static_cast<uint8_t>((lastHigh + step) & 0x7F);
      Guess& gl = m.dataGuess[Hash(symbol, 0, e.data[1] | ch.bendLow << 8) & (kDataSlots - 1)];
      Guess& bl = m.dataBroad[Hash(symbol, 0, e.data[1]) & (kDataSlots - 1)];
      e.data[0] = static_cast<uint8_t>(CodeGuessed(c, m, kFieldData, gl, &bl, e.data[0], [&](uint32_t v) {
        return CodeTree<kFast>(c, m.Fresh(m.dataTree, 8), 7, v);
      }));
      return true;
    }
    case 0xA:
    case 0xC:
    case 0xD: {
      const uint32_t kind = symbol >> 4;
      for (uint32_t i = 0; i < e.length; ++i) {
        const uint8_t* last = LastBytes(ch, kind);
        Guess& g = m.dataGuess[Hash(symbol, i, (i ? e.data[i - 1] : 0x80) | last[i] << 8) & (kDataSlots - 1)];
        Guess& b = m.dataBroad[Hash(symbol, i, i ? e.data[i - 1] : 0x80) & (kDataSlots - 1)];
        e.data[i] = static_cast<uint8_t>(CodeGuessed(c, m, kFieldData, g, &b, e.data[i], [&](uint32_t v) {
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

// A release (a note-off, or a note-on of velocity 0) on a channel with no
// sounding notes: rare, so such a candidate is passed over (the fallback
// still codes it).
inline bool Unlikely(const Model& m, uint8_t symbol) {
  const uint32_t kind = symbol >> 4;
  return (kind == 0x8 || kind == 0x1) && m.channels[symbol & 15].sounding == 0;
}

// The candidates of a status list not tried yet for this status (serial
// marks those tried), passing over the unlikely ones; true at a hit, the
// symbol in *result.
template <class C>
[[gnu::always_inline]] inline bool CodeStatusList(C& c, Model& m, Guess& g, Counter* priors, uint32_t serial,
                                                  uint32_t value, uint32_t* result) {
  for (int i = 0; i < g.count; ++i) {
    const uint8_t v = g.value[i];
    if (m.statusTried[v] == serial) continue;
    m.statusTried[v] = serial;
    if (Unlikely(m, v)) continue;
    if (CodeHit(c, g.hit[i], priors[i], value == v)) {
      *result = v;
      return true;
    }
  }
  return false;
}

// The status symbol: the candidates of l, then those of a and b not tried
// yet, passing over the unlikely ones; then the releases of the channels
// with notes sounding not tried yet; then the fallback tree.
template <class C>
inline uint32_t CodeStatus(C& c, Model& m, Guess& l, Guess& a, Guess& b, Counter* tree, uint32_t value) {
  Counter* prior = m.prior[kFieldStatus];
  const uint32_t serial = ++m.statusSerial;
  uint32_t result = 0;
  m.Fresh(b);
  if (CodeStatusList(c, m, l, m.statusLongPrior, serial, value, &result) ||
      CodeStatusList(c, m, a, prior, serial, value, &result) ||
      CodeStatusList(c, m, b, prior + kCandidates, serial, value, &result)) {
    goto found;
  }
  {
    // releases on the channels with notes sounding, the longest since a
    // note-on first
    uint8_t order[16];
    uint32_t n = 0;
    for (uint32_t ch = 0; ch < 16; ++ch) {
      if (m.channels[ch].sounding == 0) continue;
      const uint8_t v = static_cast<uint8_t>((m.releaseKind[ch] ^ 0x80) | ch);
      if (m.statusTried[v] == serial) continue;
      uint32_t at = n++;
      for (; at > 0 && m.onAt[order[at - 1]] > m.onAt[ch]; --at) order[at] = order[at - 1];
      order[at] = static_cast<uint8_t>(ch);
    }
    for (uint32_t i = 0; i < n && i < kReleaseCandidates; ++i) {
      const uint8_t v = static_cast<uint8_t>((m.releaseKind[order[i]] ^ 0x80) | order[i]);
      if (CodeBit<kFast>(c, m.releaseHit[i], value == v)) {
        result = v;
        goto found;
      }
    }
  }
  result = CodeTree<kFast>(c, tree, 8, value);
found:
  MoveToFront(l, result);
  MoveToFront(a, result);
  MoveToFront(b, result);
  return result;
}

// Whether the channel of the last event has notes sounding, past the one
// a note-on started.
inline uint32_t SoundingFlag(const Model& m) {
  return m.channels[m.symbol1 & 15].sounding > static_cast<uint32_t>(m.symbol1 >> 4 == 0x9);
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
    const uint32_t length = MatchLength(m, at - 1);
    const uint32_t kind = RepeatKind(m, predicted);
    Counter& k = m.repeatHit[length * 16 + kind * 4 + (predicted.symbol == m.symbol1) * 2 + (predicted.token == m.token1)];
    if (CodeBit<kSlow>(c, k, same)) {
      e = predicted;
      m.matchNext = at + 1;
      m.matchLength = length < 15 ? length + 1 : 15;
      goto learnt;
    }
    tried = &predicted;
  }
  {
    const uint32_t longAt = m.RepeatAt(m.longRepeatAt, longSlot);
    if (longAt != 0 && longAt <= m.eventCount && (tried == nullptr || m.historyHash[longAt - 1] != m.historyHash[at - 1])) {
      const Event& predicted = m.history[longAt - 1];
      bool same = false;
      if constexpr (C::kEncoding) same = e.symbol != kSymbolEnd && SameEvent(predicted, e);
      const uint32_t length = MatchLength(m, longAt - 1);
      Counter& k = m.longRepeatHit[length * 4 + (tried != nullptr) * 2 + (predicted.token == m.token1)];
      if (CodeBit<kSlow>(c, k, same)) {
        e = predicted;
        m.matchNext = longAt + 1;
        m.matchLength = length < 15 ? length + 1 : 15;
        goto learnt;
      }
    }
  }
  m.matchNext = 0;
  {
    const uint32_t sounding = SoundingFlag(m);
    const uint32_t shortHash = Hash(m.symbol1, m.symbol2 | sounding << 8, m.symbol3 + 1 + (m.token1 == 0) * 256);
    Guess& g = m.Checked(m.statusGuess[shortHash & (kStatusSlots - 1)], static_cast<uint8_t>(shortHash >> 24));
    const uint32_t longHash = Hash(m.symbol1 | m.symbol2 << 8 | m.symbol3 << 16 | sounding << 24, m.symbolHash & 0xFFFFFF);
    Guess& l = m.Checked(m.statusLong[longHash & (kStatusLongSlots - 1)], static_cast<uint8_t>(longHash >> 24));
    e.symbol = static_cast<uint8_t>(
        CodeStatus(c, m, l, g, m.statusBroad[m.symbol1 | sounding << 8], m.Fresh(m.statusTree, 0), e.symbol));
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
  const bool stored = m.eventCount < kMaxEvents;
  if (stored) {
    m.history[m.eventCount++] = e;
    m.repeatAt[slot] = static_cast<uint32_t>(m.tag) << 16 | m.eventCount;
    m.longRepeatAt[longSlot] = static_cast<uint32_t>(m.tag) << 16 | m.eventCount;
  }
  Learn(m, e);
  if (stored) m.historyHash[m.eventCount - 1] = m.eventHash[0];
  return kCodedEvent;
}

}  // namespace wqlossless::music
