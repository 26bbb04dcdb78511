// The web back end's driver: its one output, which hands the page every
// message, and the table that holds it.
#include "platform/web/web_output.h"

#include <cstring>
#include <memory>

#include "platform/core/short_message.h"
#include "platform/core/sounding_notes.h"

namespace wqmd::platform::web {
namespace {

// Hands MIDI messages and volume changes to the page through a sink of two function pointers.
// Discover builds the one PageOutput from the sink in the table's context, and Resolve and Offer
// then find it by name. Messages pass the sounding-note tracker on their way out, so Reset and
// Close can silence notes through the same sink.
inline constexpr uint32_t kTechnologySoftwareSynth = 7;
inline constexpr char kDeviceName[] = "web output";

// Declared ahead because PageOutput refers to it, while its definition needs Discover, which needs
// PageOutput.
extern const MidiDriverOps kWebDriverOps;

class PageOutput final : public MidiOutput {
 public:
  explicit PageOutput(OutputSink sink) : sink_(sink) {}

  const MidiDriverOps& Driver() const override { return kWebDriverOps; }
  std::string Name() const override { return "web"; }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.support = kMidiCapsVolume | kMidiCapsLrVolume;
    caps.technology = kTechnologySoftwareSynth;
    caps.voices = 256;
    caps.channelMask = 0xFFFF;
    // sizeof counts the terminating zero, so 11 bytes are copied.
    std::memcpy(caps.name, kDeviceName, sizeof kDeviceName);
    return caps;
  }

  uint32_t Open() override { return kMmSysErrNoError; }

  uint32_t ShortMsg(uint32_t message) override {
    const ShortMessage m = ShortMessage::Unpack(message);
    // A data byte is no message (a system-exclusive start never comes here).
    if (m.status < 0x80) return kMmSysErrNoError;
    sounding_.Track(m);
    // The mask clears the unused top byte: 0x12403C90 goes out as 0x403C90. A message of port
    // length 0 is still handed over.
    sink_.send(message & 0xFFFFFF, m.PortLength());
    return kMmSysErrNoError;
  }

  uint32_t Reset() override {
    sounding_.Reset([this](uint32_t message) { return Hand(message); });
    return kMmSysErrNoError;
  }

  uint32_t Close() override {
    sounding_.Release([this](uint32_t message) { return Hand(message); });
    return kMmSysErrNoError;
  }

  uint32_t GetVolume(uint32_t* value) override {
    *value = volume_;
    return kMmSysErrNoError;
  }

  uint32_t SetVolume(uint32_t value) override {
    volume_ = value;
    sink_.volume(value);
    return kMmSysErrNoError;
  }

 private:
  // A message of the reset to the page.
  bool Hand(uint32_t message) {
    // Bypasses Track, since the tracker itself issues these messages; the sink reports no result,
    // so each counts as delivered.
    sink_.send(message, ShortMessage::Unpack(message).PortLength());
    return true;
  }

  OutputSink sink_;
  // Both 16-bit halves start at full level; the page hears of a volume only once SetVolume runs.
  uint32_t volume_ = 0xFFFFFFFFu;
  SoundingNotes sounding_{};
};

void Discover(MidiOutputs* outputs, const void* context) {
  // context must point to a sink; PageOutput keeps its own copy.
  outputs->push_back(std::make_unique<PageOutput>(*static_cast<const OutputSink*>(context)));
}

int Resolve(const std::string&, const MidiOutputs& outputs, std::string* why) {
  *why = "";
  return IndexOfOutput(outputs, "web");
}

int Offer(const MidiOutputs& outputs, std::string* why) {
  *why = "the page's output";
  return IndexOfOutput(outputs, "web");
}

const MidiDriverOps kWebDriverOps{Discover, Resolve, Offer, nullptr, nullptr, nullptr, nullptr};

const MidiDriver kWeb{.name = "web",
                      .address = AddressRule::kNone,
                      .form = "web",
                      .what = "web output",
                      .preferredList = nullptr,
                      .onlyWhenChosen = false,
                      .automatic = true,
                      .options = nullptr,
                      .ops = &kWebDriverOps};

const MidiDriver* const kDrivers[] = {&kWeb};

}  // namespace

const MidiDriverTable& MidiDrivers() {
  // Carries no sink, which Discover would dereference, so outputs must not be discovered through
  // this table.
  static const MidiDriverTable table{kDrivers, std::size(kDrivers)};
  return table;
}

// SinkHolder is the first base, so the sink is already set when OutputSet receives its address.
WebOutput::WebOutput(OutputSink sink)
    : SinkHolder{sink}, OutputSet(MidiDriverTable{kDrivers, std::size(kDrivers), &this->sink}, nullptr, false) {}

}  // namespace wqmd::platform::web
