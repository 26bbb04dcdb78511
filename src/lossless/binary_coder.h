// The binary arithmetic coder of the music method and its adaptive
// counters.  Everything is integer arithmetic on 32-bit values, so
// that every build (64-bit, 32-bit Windows, WebAssembly) codes the same bits
// into the same bytes.
//
// The coder keeps an interval [low, high] of 32-bit values.  A bit with the
// probability p of a one (16 bits, 1..65535) splits it at
//   mid = low + (range >> 16) * p + (((range & 0xFFFF) * p) >> 16),
// range = high - low: a one keeps [low, mid], a zero [mid + 1, high].  While
// the top bytes of low and high agree, that byte is written and both shift
// left by 8 (high takes in ones).  The end writes the fewest leading bytes
// of a value within the interval whose remaining bytes are zero; the
// decoder reads zeros past the end of its source.
#pragma once

#include <cstdint>

namespace wqlossless::music {

// A probability of a one in 16 bits, stored exclusive-or 0x8000 so that a
// zeroed table starts every counter at one half, and the number of updates
// seen, which sets the adaptation rate: 1 / (n + 2) at first, down to the
// counter's limit.
struct Counter {
  uint16_t pz;
  uint8_t n;
  uint8_t tag;  // the block a counter of a lazily cleared table belongs to
  uint32_t p() const { return pz ^ 0x8000u; }
};

// 65536 / (n + 2), for n below 64.
struct RateTable {
  uint16_t rate[64];
  constexpr RateTable() : rate() {
    for (int n = 0; n < 64; ++n) rate[n] = static_cast<uint16_t>(131072 / (2 * n + 4));
  }
};
inline constexpr RateTable kRates{};

template <int kLimit>
inline void Update(Counter& c, int bit) {
  static_assert(kLimit >= 0 && kLimit < 64, "a counter's update count indexes the 64 rates");
  const int p = static_cast<int>(c.p());
  const int target = bit ? 65503 : 32;
  const int next = p + (((target - p) * static_cast<int>(kRates.rate[c.n])) >> 16);
  c.pz = static_cast<uint16_t>(next ^ 0x8000);
  c.n = static_cast<uint8_t>(c.n + (c.n < kLimit));
}

// The logistic domain: Stretch(p) = ln(p / (1 - p)) and its inverse Squash,
// for 12-bit probabilities and stretched values in [-2047, 2047] (8 bits of
// fraction), from integer tables (the squash by linear interpolation
// between 33 points, the stretch as its inverse).
struct LogisticTables {
  int16_t stretch[4096];
  static constexpr int kPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                      310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                      3901, 3975, 4024, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
  static constexpr int Squash(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 1;
    const int w = d & 127;
    const int i = (d >> 7) + 16;
    return (kPoints[i] * (128 - w) + kPoints[i + 1] * w + 64) >> 7;
  }
  constexpr LogisticTables() : stretch() {
    int pi = 0;
    for (int x = -2047; x <= 2047; ++x) {
      const int v = Squash(x);
      for (int i = pi; i <= v; ++i) stretch[i] = static_cast<int16_t>(x);
      pi = v + 1;
    }
    for (int i = pi; i < 4096; ++i) stretch[i] = 2047;
  }
};
inline constexpr LogisticTables kLogistic{};

struct SquashTable {
  uint16_t p[4096];
  constexpr SquashTable() : p() {
    for (int d = -2048; d < 2048; ++d) p[d + 2048] = static_cast<uint16_t>(LogisticTables::Squash(d));
  }
};
inline constexpr SquashTable kSquash{};

inline int Stretch(uint32_t p16) { return kLogistic.stretch[p16 >> 4]; }
// d clamped to [-2048, 2047].
inline int Squash(int d) {
  d = d < -2048 ? -2048 : d > 2047 ? 2047 : d;
  return kSquash.p[d + 2048];
}

inline uint32_t Split(uint32_t low, uint32_t high, uint32_t p) {
  const uint32_t range = high - low;
  return low + (range >> 16) * p + (((range & 0xFFFFu) * p) >> 16);
}

class Encoder {
 public:
  static constexpr bool kEncoding = true;
  Encoder(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

  // Codes bit with probability p of a one; returns the bit.
  [[gnu::always_inline]] int Code(int bit, uint32_t p) {
    const uint32_t mid = Split(low_, high_, p);
    if (bit) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      Put(static_cast<uint8_t>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) | 0xFF;
    }
    return bit;
  }

  // Writes the end; false when the output did not fit.
  bool Finish() {
    for (int bytes = 0; bytes <= 4; ++bytes) {
      if (bytes == 4) {
        PutValue(low_, 4);
        break;
      }
      const uint32_t mask = bytes == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * bytes));
      const uint32_t value = (low_ + mask) & ~mask;
      if (value >= low_ && value <= high_) {  // the first test catches the wrap
        PutValue(value, bytes);
        break;
      }
    }
    return !overflow_;
  }

  uint32_t size() const { return size_; }

 private:
  void Put(uint8_t byte) {
    if (size_ < capacity_) {
      out_[size_++] = byte;
    } else {
      overflow_ = true;
    }
  }
  void PutValue(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) Put(static_cast<uint8_t>(value >> (24 - 8 * i)));
  }

  uint8_t* out_;
  uint32_t capacity_;
  uint32_t size_ = 0;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
  bool overflow_ = false;
};

class Decoder {
 public:
  static constexpr bool kEncoding = false;
  Decoder(const uint8_t* source, uint32_t length) : source_(source), length_(length) {
    for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | Next();
  }

  // Decodes a bit with probability p of a one (the first argument, the
  // encoder's bit, is not used).
  [[gnu::always_inline]] int Code(int, uint32_t p) {
    const uint32_t mid = Split(low_, high_, p);
    const int bit = value_ <= mid;
    if (bit) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      low_ <<= 8;
      high_ = (high_ << 8) | 0xFF;
      value_ = (value_ << 8) | Next();
    }
    return bit;
  }

  // Bytes read, the zeros past the end included.
  uint32_t read() const { return read_; }
  // The source was read to its end, and not by more than the end's zeros.
  bool Consumed() const { return read_ >= length_ && read_ - length_ <= 4; }
  // Reading went past anything the encoder's end could leave out.
  bool Overrun() const { return read_ > length_ + 4; }

 private:
  uint32_t Next() {
    const uint32_t byte = read_ < length_ ? source_[read_] : 0;
    ++read_;
    return byte;
  }

  const uint8_t* source_;
  uint32_t length_;
  uint32_t read_ = 0;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFFu;
  uint32_t value_ = 0;
};

}  // namespace wqlossless::music
