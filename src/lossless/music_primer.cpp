// The music method's primed statistics: where every block's model starts.
// The model codes the training data (music_training.inc: sub-block data of
// music that the codec's figures are not measured on) from zero, as blocks
// whose own state is cleared before each but whose statistics carry on;
// then most candidate lists, the priors and the value counters are cleared
// (their values belong to the training's own contexts), so are the trees
// that the training mispredicts, every other counter is kept at the weight
// of one update, so that a block still adapts it from its first bits, and
// the mixer weights are kept as they are.  Made once per process at first
// use, read-only after; docs/block-codec.md gives the rules.
#include <new>

#include "music_method.h"
#include "music_model.h"

namespace wqlossless::music {
namespace {

#include "music_training.inc"

// What the training leaves in the statistics: tables of counters, the
// candidate lists whose contexts mean the same in any music (a release's
// rank by the notes sounding; the bytes of sub-blocks other than events)
// and the mixer weights; everything else of the primed model is zero.
#define WQ_KEPT(X)                                                                                                \
  X(repeatHit) X(longRepeatHit) X(statusTree) X(deltaTree) X(deltaBucket) X(deltaMantissa) X(keyTree) X(rankTree) \
  X(controllerTree) X(valueTree) X(dataTree) X(lengthTree) X(sysexTree) X(kindTree) X(rawKindTree)              \
  X(rawLengthTree) X(rawByteTree) X(rankBroad) X(rawGuess) X(weights) X(releaseHit)

// The counters of a kept table, at the weight of one update.
template <size_t kCount>
void Keep(Counter (&to)[kCount], const Counter (&from)[kCount]) {
  for (size_t i = 0; i < kCount; ++i) {
    to[i] = from[i];
    if (to[i].n > 1) to[i].n = 1;
  }
}
template <size_t kRows, size_t kCount>
void Keep(Counter (&to)[kRows][kCount], const Counter (&from)[kRows][kCount]) {
  for (size_t r = 0; r < kRows; ++r) Keep(to[r], from[r]);
}
// A list's values and count as they are, its counters at one update.
template <size_t kCount>
void Keep(Guess (&to)[kCount], const Guess (&from)[kCount]) {
  for (size_t i = 0; i < kCount; ++i) {
    to[i] = from[i];
    for (Counter& c : to[i].hit) {
      if (c.n > 1) c.n = 1;
    }
  }
}
template <size_t kRows, size_t kCount>
void Keep(Guess (&to)[kRows][kCount], const Guess (&from)[kRows][kCount]) {
  for (size_t r = 0; r < kRows; ++r) Keep(to[r], from[r]);
}
template <int kRows, int kNodes>
void Keep(TreeRows<kRows, kNodes>& to, const TreeRows<kRows, kNodes>& from) {
  Keep(to.row, from.row);  // the rows' tags stay 0
}
// The mixer weights as they are.
template <size_t kRows, size_t kCount>
void Keep(Weights (&to)[kRows][kCount], const Weights (&from)[kRows][kCount]) {
  std::memcpy(to, from, sizeof to);
}

Model* Build() {
  State* training = NewTrainingState();
  auto* primed = new (std::nothrow) Model();
  if (training == nullptr || primed == nullptr) {
    DeleteState(training);
    delete primed;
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
#define WQ_KEEP(name) Keep(primed->name, m.name);
  WQ_KEPT(WQ_KEEP)
#undef WQ_KEEP
  DeleteState(training);
  if (!trained) {  // a table that is not the method's sub-block data: never shipped
    delete primed;
    return nullptr;
  }
  return primed;
}

const Model* Snapshot() {
  static const Model* const primed = Build();
  return primed;
}

}  // namespace

bool Primed() { return Snapshot() != nullptr; }

void StartBlock(Model& m) { m.Start(*Snapshot()); }

#undef WQ_KEPT

}  // namespace wqlossless::music
