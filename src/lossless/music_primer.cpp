// The music method's primed statistics: where every block's model starts.
// The model codes the training data (music_training.inc: sub-block data of
// music that the codec's figures are not measured on) from zero, as blocks
// whose own state is cleared before each but whose statistics carry on;
// then most candidate lists and the priors are cleared (their values belong
// to the training's own contexts), so are the trees that the training
// mispredicts, and every other counter is kept at the weight of one
// update, so that a block still adapts it from its first bits.  Made once
// per process at first use, read-only after; docs/block-codec.md gives the
// rules.
#include <new>
#include <type_traits>

#include "music_method.h"
#include "music_model.h"

namespace wqlossless::music {
namespace {

#include "music_training.inc"

// What the training leaves in the statistics: tables of counters, and
// candidate lists whose contexts mean the same in any music (a release's
// rank by the notes sounding; the bytes of sub-blocks other than events).
#define WQ_KEPT(X)                                                                                                  \
  X(repeatHit) X(longRepeatHit) X(statusTree) X(deltaTree) X(deltaBucket) X(deltaMantissa) X(keyTree) X(rankTree) \
  X(controllerTree) X(valueTree) X(dataTree) X(lengthTree) X(sysexTree) X(kindTree) X(rawKindTree)              \
  X(rawLengthTree) X(rawByteTree)
#define WQ_KEPT_LISTS(X) X(rankBroad) X(rawGuess)
#define WQ_CLEARED(X)                                                                                            \
  X(statusGuess) X(statusBroad) X(deltaGuess) X(deltaBroad) X(velocityGuess) X(velocityBroad) X(velocityTree) \
  X(keyGuess) X(keyBroad) X(rankGuess) X(rawKeyTree) X(offVelocityGuess) X(offVelocityTree) X(controllerGuess) \
  X(valueGuess) X(dataGuess) X(prior)

// A table that the lists miss fails to compile.
#define WQ_SIZE(name) +sizeof(Model::name)
static_assert(0 WQ_KEPT(WQ_SIZE) WQ_KEPT_LISTS(WQ_SIZE) WQ_CLEARED(WQ_SIZE) == offsetof(Model, channels),
              "every table of the statistics is either kept or cleared");
constexpr size_t kKeptBytes = 0 WQ_KEPT(WQ_SIZE) WQ_KEPT_LISTS(WQ_SIZE);
#undef WQ_SIZE

struct Range {
  uint32_t offset;
  uint32_t size;
};
#define WQ_RANGE(name) Range{offsetof(Model, name), sizeof(Model::name)},
constexpr Range kKept[] = {WQ_KEPT(WQ_RANGE) WQ_KEPT_LISTS(WQ_RANGE)};
constexpr Range kCleared[] = {WQ_CLEARED(WQ_RANGE)};
#undef WQ_RANGE
#define WQ_COUNTERS(name) \
  static_assert(std::is_same_v<std::remove_all_extents_t<decltype(Model::name)>, Counter>, "a kept table holds counters");
#define WQ_LISTS(name) \
  static_assert(std::is_same_v<std::remove_all_extents_t<decltype(Model::name)>, Guess>, "a kept list table holds lists");
WQ_KEPT(WQ_COUNTERS)
WQ_KEPT_LISTS(WQ_LISTS)
#undef WQ_COUNTERS
#undef WQ_LISTS

// A counter keeps its probability at the weight of one update.
void OneUpdate(Counter& c) {
  if (c.n > 1) c.n = 1;
}

void KeepCounters(void* table, size_t bytes) {
  auto* c = static_cast<Counter*>(table);
  for (size_t i = 0; i < bytes / sizeof(Counter); ++i) OneUpdate(c[i]);
}

void KeepLists(void* table, size_t bytes) {
  auto* g = static_cast<Guess*>(table);
  for (size_t i = 0; i < bytes / sizeof(Guess); ++i) {
    for (Counter& c : g[i].hit) OneUpdate(c);
  }
}

// The kept tables one after the other, in the list's order.
uint8_t* Build() {
  State* training = NewTrainingState();
  auto* primed = new (std::nothrow) uint8_t[kKeptBytes];
  if (training == nullptr || primed == nullptr) {
    DeleteState(training);
    delete[] primed;
    return nullptr;
  }
  Model& m = ModelOf(*training);
  m.Clear();
  bool trained = true;
  for (size_t at = 0; trained && at < sizeof kTrainingData;) {
    const uint32_t length = at + 2 <= sizeof kTrainingData ? kTrainingData[at] | (uint32_t{kTrainingData[at + 1]} << 8) : 0;
    at += 2;
    trained = at + length <= sizeof kTrainingData && Train(*training, kTrainingData + at, length);
    at += length;
  }
#define WQ_KEEP_COUNTERS(name) KeepCounters(&m.name, sizeof m.name);
#define WQ_KEEP_LISTS(name) KeepLists(&m.name, sizeof m.name);
  WQ_KEPT(WQ_KEEP_COUNTERS)
  WQ_KEPT_LISTS(WQ_KEEP_LISTS)
#undef WQ_KEEP_COUNTERS
#undef WQ_KEEP_LISTS
  const auto* base = reinterpret_cast<const uint8_t*>(&m);
  uint8_t* to = primed;
  for (const Range& r : kKept) {
    std::memcpy(to, base + r.offset, r.size);
    to += r.size;
  }
  DeleteState(training);
  if (!trained) {  // a table that is not the method's sub-block data: never shipped
    delete[] primed;
    return nullptr;
  }
  return primed;
}

const uint8_t* Snapshot() {
  static const uint8_t* const primed = Build();
  return primed;
}

}  // namespace

bool Primed() { return Snapshot() != nullptr; }

void StartBlock(Model& m) {
  auto* to = reinterpret_cast<uint8_t*>(&m);
  const uint8_t* from = Snapshot();
  for (const Range& r : kKept) {
    std::memcpy(to + r.offset, from, r.size);
    from += r.size;
  }
  for (const Range& r : kCleared) std::memset(to + r.offset, 0, r.size);
  m.ClearBlockState();
}

#undef WQ_KEPT
#undef WQ_KEPT_LISTS
#undef WQ_CLEARED

}  // namespace wqlossless::music
