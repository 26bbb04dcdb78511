// The libraries of the outputs are loaded on first use: discovery and the
// mapper's choice map neither FluidSynth nor ALSA (nor JACK, with no server
// running), opening the synthesizer maps FluidSynth, and nothing links them (the test program links every
// object of libwqmd and no library of theirs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/midi_driver.h"
#include "platform/posix/shared_library.h"

#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/fluidsynth_library.h"
#endif
#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_library.h"
#endif
#ifdef WQMD_HAVE_JACK
#include "platform/posix/jack_library.h"
#endif

namespace wqmd::platform::posix {
namespace {

namespace fs = std::filesystem;

bool Mapped(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(soname) != std::string::npos) return true;
  }
  return false;
}

TEST(LibraryLoading, NothingIsMappedUntilAnOutputNeedsIt) {
  const fs::path font = fs::temp_directory_path() / ("wqmd_loading_" + std::to_string(getpid()) + ".sf2");
  std::ofstream(font) << "discovery does not load it";
  setenv("WQMD_SOUNDFONT", font.c_str(), 1);
  unsetenv("WQMD_MIDI_OUT");
  setenv("JACK_DEFAULT_SERVER", ("wqmd-loading-" + std::to_string(getpid())).c_str(), 1);

  std::string why;
  const MidiOutputs outputs = DiscoverMidiOutputs();
  ChooseMapperOutput(outputs, &why);
  ListOutputs();
  EXPECT_FALSE(Mapped("libfluidsynth.so")) << why;
  // Before FluidSynth is loaded, which brings JACK's library with it.
  EXPECT_FALSE(Mapped("libjack.so")) << why;
#ifdef WQMD_HAVE_FLUIDSYNTH
  EXPECT_NE(IndexOfOutput(outputs, "synth"), -1);
  const FluidSynthLibrary* fluid = LoadFluidSynth(&why);
  ASSERT_NE(fluid, nullptr) << why;
  EXPECT_TRUE(Mapped("libfluidsynth.so.3"));
  EXPECT_EQ(LoadFluidSynth(), fluid) << "loaded once";
#endif
#ifdef WQMD_HAVE_ALSA
  ASSERT_NE(LoadAlsa(&why), nullptr) << why;
  EXPECT_TRUE(Mapped("libasound.so.2"));
#endif
#ifdef WQMD_HAVE_JACK
  ASSERT_NE(LoadJack(&why), nullptr) << why;
  EXPECT_TRUE(Mapped("libjack.so.0"));
#endif
  unsetenv("JACK_DEFAULT_SERVER");
  unsetenv("WQMD_SOUNDFONT");
  fs::remove(font);
}

// A library or a function that is not there is named in the sentence the
// open error gives the host.
TEST(LibraryLoading, WhatIsMissingIsNamed) {
  std::string why;
  SharedLibrary missing;
  EXPECT_FALSE(missing.Open("libwqmd-no-such-library.so.9", &why));
  EXPECT_NE(why.find("cannot load libwqmd-no-such-library.so.9"), std::string::npos) << why;
  EXPECT_EQ(missing.Find("anything", &why), nullptr);

  SharedLibrary libc;
  ASSERT_TRUE(libc.Open("libc.so.6", &why)) << why;
  void (*function)() = nullptr;
  EXPECT_FALSE(libc.Bind(&function, "wqmd_no_such_function", &why));
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(why, "libc.so.6 has no wqmd_no_such_function");
  size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(libc.Bind(&length, "strlen", &why));
  EXPECT_EQ(length("four"), 4u);
}

}  // namespace
}  // namespace wqmd::platform::posix
