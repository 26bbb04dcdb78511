// The offline renderer on a synthesizer that records what it is told: every
// message lands on the synthesizer block nearest its own time in the music
// (tempo changes and fractions of a millisecond included), however the host
// pulls the frames; the reset follows the last message; the ring-out runs
// while a voice sounds, up to its cap; samples past full scale are counted
// and held at it in 16-bit frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/renderer.h"
#include "support/kru_builder.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd {
namespace {

using test::Bytes;
using test::Concat;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 64;

struct Journal {
  std::vector<std::pair<uint64_t, uint32_t>> messages;  // frame, message
  std::vector<uint64_t> resets;
  uint64_t rendered = 0;
  uint64_t soundsUntil = 0;  // a voice sounds until this frame
  float level = 0;           // every sample rendered
};

class RecordingSynth final : public platform::OfflineSynth {
 public:
  explicit RecordingSynth(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  uint32_t SampleRate() const override { return kRate; }
  uint32_t BlockFrames() const override { return kBlock; }
  const std::string& SoundFont() const override { return name_; }
  void ShortMsg(uint32_t message) override { journal_->messages.push_back({journal_->rendered, message}); }
  void Reset() override { journal_->resets.push_back(journal_->rendered); }
  void RenderFloat(float* frames, uint32_t count) override {
    std::fill(frames, frames + size_t{count} * 2, journal_->level);
    journal_->rendered += count;
  }
  bool Sounding() const override { return journal_->rendered < journal_->soundsUntil; }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_ = "recording";
};

struct Opened {
  Renderer* renderer = nullptr;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  ~Opened() { RenderClose(renderer); }
};

void Open(Opened* opened, const Bytes& stream, uint32_t ringOutMs = 5000) {
  std::string problem;
  auto journal = opened->journal;
  ASSERT_EQ(RenderOpenOn(&opened->renderer, stream.data(), static_cast<uint32_t>(stream.size()), ringOutMs,
                         [journal](std::string*) { return std::make_unique<RecordingSynth>(journal); }, &problem),
            WQMD_OK)
      << problem;
}

uint64_t PullAll(Renderer* renderer, uint32_t chunk) {
  std::vector<float> frames(size_t{chunk} * 2);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    EXPECT_EQ(RenderFloat(renderer, frames.data(), chunk, &got), WQMD_OK);
    total += got;
    if (got < chunk) return total;
  }
}

// A click track: a note every quarter and its release 7 ticks later, at 96
// ticks a quarter, under four tempos whose quarters are no whole number of
// milliseconds; the first click after an eighth of lead-in.
struct ClickTrack {
  Bytes stream;
  std::vector<double> seconds;  // of every message, exact
};

ClickTrack MakeClickTrack() {
  ClickTrack track;
  Bytes block = test::HeaderSubBlock(96, 120);
  double now = 0;
  uint32_t tempo = 120;
  auto at = [&](uint32_t ticks) {
    now += ticks * 60.0 / (96.0 * tempo);
    track.seconds.push_back(now);
  };
  uint32_t carry = 48;  // ticks since the last message
  for (uint32_t next : {120u, 97u, 143u, 61u}) {
    if (next != tempo) {
      block = Concat({block, test::SubBlock(1, test::HeaderEntry(3, static_cast<uint16_t>(next)))});
      tempo = next;
    }
    for (int beat = 0; beat < 4; ++beat) {
      block = Concat({block, test::EventsSubBlock({test::Event(carry, test::NoteOn(9, 37, 100)),
                                                   test::Event(7, test::NoteOff(9, 37))})});
      at(carry);
      at(7);
      carry = 96 - 7;
    }
  }
  track.stream = test::PlainStream({Concat({block, test::EndSubBlock()})});
  return track;
}

TEST(Renderer, EveryMessageLandsOnTheBlockNearestItsOwnTime) {
  const ClickTrack track = MakeClickTrack();
  std::vector<std::pair<uint64_t, uint32_t>> landed;
  uint64_t frames = 0;
  for (uint32_t chunk : {1u << 20, 1000u, 64u, 7u}) {
    SCOPED_TRACE(chunk);
    Opened opened;
    Open(&opened, track.stream);
    const uint64_t total = PullAll(opened.renderer, chunk);
    const Journal& journal = *opened.journal;
    ASSERT_EQ(journal.messages.size(), track.seconds.size());
    for (size_t i = 0; i < track.seconds.size(); ++i) {
      const double exact = track.seconds[i] * kRate;
      EXPECT_EQ(journal.messages[i].first % kBlock, 0u) << i;
      EXPECT_LE(std::fabs(static_cast<double>(journal.messages[i].first) - exact), kBlock / 2 + 0.01) << i;
    }
    EXPECT_EQ(opened.renderer->leadInMs, 250u);
    // The reset a block after the last message; nothing sounds, so the
    // frames end there.
    ASSERT_EQ(journal.resets.size(), 1u);
    EXPECT_EQ(journal.resets[0], journal.messages.back().first + kBlock);
    EXPECT_EQ(total, journal.resets[0]);
    // However the host pulls, the same frames.
    if (landed.empty()) {
      landed = journal.messages;
      frames = total;
    }
    EXPECT_EQ(journal.messages, landed);
    EXPECT_EQ(total, frames);
  }
}

TEST(Renderer, RingsOutWhileAVoiceSoundsUpToItsCap) {
  const Bytes stream = test::PlainStream(
      {Concat({test::HeaderSubBlock(96, 120), test::EventsSubBlock({test::Event(96, test::NoteOn(0, 60, 100))}),
               test::EndSubBlock()})});
  struct Case {
    uint64_t soundsFor;  // frames after the reset
    uint32_t capMs;
    uint64_t ringOut;    // frames written after the reset
  };
  const Case cases[] = {
      {0, 5000, 0},          // silent at the reset: nothing more
      {1, 5000, 1024},       // looked at every 1024 frames
      {3000, 5000, 3072},
      {10 * kRate, 1000, kRate},  // the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soundsFor);
    Opened opened;
    Open(&opened, stream, c.capMs);
    const uint64_t reset = opened.renderer->musicFrames;
    EXPECT_EQ(reset, 22080u + kBlock);  // 0.5 s is frame 22050, nearest block 22080
    opened.journal->soundsUntil = reset + c.soundsFor;
    EXPECT_EQ(PullAll(opened.renderer, 4096), reset + c.ringOut);
    EXPECT_TRUE(opened.renderer->done);
  }
}

TEST(Renderer, SamplesPastFullScaleAreCountedAndHeldInSixteenBits) {
  const Bytes stream = test::PlainStream(
      {Concat({test::HeaderSubBlock(96, 120), test::EventsSubBlock({test::Event(0, test::NoteOn(0, 60, 100))}),
               test::EndSubBlock()})});
  Opened opened;
  Open(&opened, stream);
  opened.journal->level = -1.5f;
  int16_t frames[2 * 16];
  uint32_t got = 0;
  ASSERT_EQ(RenderInt16(opened.renderer, frames, 16, &got), WQMD_OK);
  ASSERT_EQ(got, 16u);  // the reset a block in; the pull ends before it
  EXPECT_EQ(frames[0], -32768);
  EXPECT_EQ(frames[31], -32768);
  EXPECT_EQ(opened.renderer->clipped, 32u);
  EXPECT_FLOAT_EQ(opened.renderer->peak, 1.5f);
}

TEST(Renderer, TheExportsRefuseNullsAndBadConfigurations) {
  const Bytes stream = test::PlainStream({Concat({test::HeaderSubBlock(96, 120), test::EndSubBlock()})});
  WqMDRenderConfig config{};
  config.size = sizeof config;
  WqMDRenderHandle handle = reinterpret_cast<WqMDRenderHandle>(1);
  char problem[64] = "x";
  EXPECT_EQ(WqMDRenderOpen(nullptr, stream.data(), static_cast<uint32_t>(stream.size()), &config, problem, 64),
            WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDRenderOpen(&handle, nullptr, 5, &config, nullptr, 0), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(WqMDRenderOpen(&handle, stream.data(), static_cast<uint32_t>(stream.size()), nullptr, problem, 1),
            WQMD_ERR_BAD_PARAM);
  EXPECT_STREQ(problem, "");  // cut to its buffer
  EXPECT_EQ(WqMDRenderOpen(&handle, stream.data(), 0, &config, nullptr, 0), WQMD_ERR_BAD_SIZE);
  using Spoil = void (*)(WqMDRenderConfig*);
  for (Spoil spoil : {Spoil([](WqMDRenderConfig* c) { c->sampleRate = 7999; }),
                      Spoil([](WqMDRenderConfig* c) { c->gain = 10.5; }),
                      Spoil([](WqMDRenderConfig* c) { c->gain = NAN; }),
                      Spoil([](WqMDRenderConfig* c) { c->flags = 0x2; })}) {
    WqMDRenderConfig wrong = config;
    spoil(&wrong);
    EXPECT_EQ(WqMDRenderOpen(&handle, stream.data(), static_cast<uint32_t>(stream.size()), &wrong, problem, 64),
              WQMD_ERR_BAD_PARAM);
    EXPECT_NE(std::string(problem), "");
  }
  const Bytes notKru = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  EXPECT_EQ(WqMDRenderOpen(&handle, notKru.data(), static_cast<uint32_t>(notKru.size()), &config, problem, 64),
            WQMD_ERR_BAD_PARAM);
  EXPECT_STREQ(problem, "not a Kru stream");

  float frames[2];
  uint32_t got = 7;
  EXPECT_EQ(WqMDRenderFloat(nullptr, frames, 1, &got), WQMD_ERR_NULL_HANDLE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(WqMDRenderInt16(nullptr, nullptr, 0, nullptr), WQMD_ERR_NULL_HANDLE);
  EXPECT_EQ(WqMDRenderGetReport(nullptr, nullptr), WQMD_ERR_NULL_HANDLE);
  EXPECT_EQ(WqMDRenderClose(nullptr), WQMD_ERR_NULL_HANDLE);
}

}  // namespace
}  // namespace wqmd
