// The pieces every MIDI output shares: a short message unpacked once, the
// map of sounding notes with the reset built from it, the output words
// parsed into a choice, and the choice by name where the mapper is the
// system's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/midi_out_service.h"
#include "platform/core/output_choice.h"
#include "platform/core/short_message.h"
#include "platform/core/sounding_notes.h"

namespace wqmd::platform {
namespace {

TEST(ShortMessage, UnpacksOnceWhatEveryOutputReads) {
  struct Case {
    uint32_t packed;
    uint8_t kind, channel, data1, data2;
    bool starts, ends;
    int length;
  };
  const Case cases[] = {
      {0x643C90, 0x90, 0, 60, 100, true, false, 3},
      {0x003C95, 0x90, 5, 60, 0, false, true, 3},    // velocity 0 ends the note
      {0x403C8F, 0x80, 15, 60, 64, false, true, 3},
      {0xFF7FB3, 0xB0, 3, 127, 127, false, false, 3},  // data bytes are 7 bits
      {0x0005C1, 0xC0, 1, 5, 0, false, false, 2},
      {0x0040D2, 0xD0, 2, 64, 0, false, false, 2},
      {0x4000E0, 0xE0, 0, 0, 64, false, false, 3},
      {0x0001F3, 0xF0, 3, 1, 0, false, false, 2},
      {0x0000F8, 0xF0, 8, 0, 0, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    const ShortMessage m = ShortMessage::Unpack(c.packed);
    EXPECT_EQ(m.Kind(), c.kind);
    EXPECT_EQ(m.Channel(), c.channel);
    EXPECT_EQ(m.data1, c.data1);
    EXPECT_EQ(m.data2, c.data2);
    EXPECT_EQ(m.StartsNote(), c.starts);
    EXPECT_EQ(m.EndsNote(), c.ends);
    EXPECT_EQ(m.Length(), c.length);
  }
  EXPECT_EQ(ShortMessage::Unpack(0x4000E0).Bend(), 8192);
  EXPECT_EQ(ShortMessage::Pack(0x90, 60, 100), 0x643C90u);
}

// What a port carries of a short message: every channel and defined system
// message whole, nothing of a data byte, system exclusive or an undefined
// status.
TEST(ShortMessage, PortsTakeDefinedMessagesOnly) {
  const std::pair<uint32_t, int> cases[] = {
      {0x643C90, 3}, {0x05C1, 2}, {0x40D2, 2}, {0x0102F2, 3}, {0x01F1, 2}, {0x01F3, 2}, {0xF6, 1}, {0xF8, 1},
      {0xFA, 1},     {0xFE, 1},   {0xFF, 1},   {0x40, 0},     {0x7F7FF0, 0}, {0xF4, 0}, {0xF5, 0}, {0xF7, 0},
      {0xF9, 0},     {0xFD, 0},
  };
  for (const auto& [packed, length] : cases) {
    SCOPED_TRACE(packed);
    EXPECT_EQ(ShortMessage::Unpack(packed).PortLength(), length);
    EXPECT_EQ(ShortMessage::Unpack(packed).IsPortMessage(), length != 0);
  }
}

// A reset releases exactly the notes that sound, then lifts the pedal and
// sends all notes off on every channel; what it released sounds no more.
TEST(SoundingNotes, TheResetReleasesWhatSoundsAndNothingElse) {
  SoundingNotes notes{};
  for (uint32_t message : {0x643C90u, 0x643E93u, 0x003E93u, 0x644093u, 0x4040C3u /* program, no note */,
                           0x64428Fu /* note-off of a note never on */}) {
    notes.Track(ShortMessage::Unpack(message));
  }
  EXPECT_EQ(notes.Channels(60), 0x0001);
  EXPECT_EQ(notes.Channels(62), 0x0000);
  EXPECT_EQ(notes.Channels(64), 0x0008);
  std::vector<uint32_t> sent;
  const auto send = [&sent](uint32_t message) {
    sent.push_back(message);
    return true;
  };
  EXPECT_TRUE(notes.Reset(send));
  ASSERT_EQ(sent.size(), 2u + 32u);
  EXPECT_EQ(sent[0], 0x003C80u);
  EXPECT_EQ(sent[1], 0x004083u);
  for (uint32_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(sent[2 + 2 * channel], 0x0040B0u | channel);      // sustain off
    EXPECT_EQ(sent[3 + 2 * channel], 0x007BB0u | channel);      // all notes off
  }
  sent.clear();
  EXPECT_TRUE(notes.Release(send));
  EXPECT_TRUE(sent.empty());
  // A send that fails is reported, and the rest still go out.
  notes.Track(ShortMessage::Unpack(0x643C90));
  int calls = 0;
  EXPECT_FALSE(notes.Reset([&calls](uint32_t) { return ++calls != 1; }));
  EXPECT_EQ(calls, 33);
}

TEST(OutputChoice, WordsAreParsedOnceIntoDriverAndAddress) {
  const OutputWord forms[] = {{"synth", AddressRule::kNone},
                              {"alsa", AddressRule::kRequired},
                              {"jack", AddressRule::kOptional},
                              {"none", AddressRule::kNone}};
  struct Case {
    const char* words;
    bool valid;
    const char* driver;
    const char* address;
  };
  const Case cases[] = {
      {"", true, "", ""},
      {"synth", true, "synth", ""},
      {"alsa:128:0", true, "alsa", "128:0"},
      {"alsa:FLUID Synth:0", true, "alsa", "FLUID Synth:0"},
      {"alsa:", false, "alsa", ""},  // names the driver, so that the refusal can say so
      {"alsa", false, "", ""},
      {"jack", true, "jack", ""},
      {"jack:system:playback_1", true, "jack", "system:playback_1"},
      {"jack:", false, "", ""},
      {"synth:0", false, "", ""},
      {"SYNTH", false, "", ""},
      {"bogus", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const OutputChoice choice = ParseOutputChoice(c.words, forms, std::size(forms));
    EXPECT_EQ(choice.words, c.words);
    EXPECT_EQ(choice.valid, c.valid);
    EXPECT_EQ(choice.driver, c.driver);
    EXPECT_EQ(choice.address, c.address);
    EXPECT_EQ(choice.Automatic(), *c.words == '\0');
  }
}

// The outputs of a system whose mapper is its own, with two devices.
class TwoDeviceSystem final : public core::MidiOutService {
 public:
  uint32_t NumDevs() override { return 2; }
  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    const char* names[] = {"Port A", "Synth B"};
    if (deviceId != kMidiMapper && deviceId >= 2) return kMmSysErrBadDeviceId;
    *caps = MidiOutCaps{};
    std::snprintf(caps->name, sizeof caps->name, "%s", deviceId == kMidiMapper ? "Mapper" : names[deviceId]);
    return kMmSysErrNoError;
  }
  uint32_t Open(MidiOutHandle*, uint32_t) override { return 0; }
  uint32_t ShortMsg(MidiOutHandle, uint32_t) override { return 0; }
  uint32_t Reset(MidiOutHandle) override { return 0; }
  uint32_t Close(MidiOutHandle) override { return 0; }
  uint32_t GetVolume(uint32_t, uint32_t*) override { return 0; }
  uint32_t SetVolume(uint32_t, uint32_t) override { return 0; }
};

// Every name the list shows is a choice; the mapper then stands for that
// device until the choice is given back.
TEST(SystemMapper, EveryListedDeviceCanBeChosenByItsName) {
  TwoDeviceSystem system;
  EXPECT_EQ(system.ListOutputs(), "0\tPort A\tPort A\t0\t0\t-\n1\tSynth B\tSynth B\t0\t0\t-\n");
  std::string name;
  std::string why;
  for (uint32_t id : {0u, 1u}) {
    MidiOutCaps caps{};
    ASSERT_EQ(system.DevCaps(id, &caps), 0u);
    SCOPED_TRACE(caps.name);
    ASSERT_EQ(system.SelectMapperOutput(caps.name), 0u);
    EXPECT_EQ(system.MapperDevice(kMidiMapper), id);
    EXPECT_EQ(system.MapperDevice(id), id);
    system.DescribeMapperOutput(&name, &why);
    EXPECT_EQ(name, caps.name);
    EXPECT_EQ(why, std::string("the host chose ") + caps.name);
  }
  EXPECT_EQ(system.SelectMapperOutput("Synth"), kMmSysErrInvalParam);
  EXPECT_EQ(system.MapperDevice(kMidiMapper), 1u) << "a refused choice changes nothing";
  ASSERT_EQ(system.SelectMapperOutput(""), 0u);
  EXPECT_EQ(system.MapperDevice(kMidiMapper), kMidiMapper);
  system.DescribeMapperOutput(&name, &why);
  EXPECT_EQ(name, "Mapper");
  EXPECT_EQ(why, "the system's MIDI mapper");
}

}  // namespace
}  // namespace wqmd::platform
