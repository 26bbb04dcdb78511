// The MIDI outputs of the POSIX back end: the outputs its table of drivers
// finds (core/output_set.h), the host's choice among them and the options.
#include "platform/posix/midi_out.h"

#include <string>

#include "platform/core/immortal.h"
#include "platform/core/output_set.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"

namespace wqmd::platform::posix {
namespace {

// The values of the "messages" option.
inline constexpr char kQuiet[] = "quiet";
inline constexpr char kShown[] = "shown";

// The outputs of the table of drivers, discovered again at each count (ALSA
// ports come and go, WQMD_MIDI_OUT is read anew), and the options.
class OutputTable final : public core::OutputSet {
 public:
  OutputTable() : OutputSet(MidiDrivers(), &ReadMapperChoice, true) {}

  uint32_t SelectMapperOutput(const char* choice) override {
    const OutputChoice parsed = ParseChoice(choice != nullptr ? choice : "");
    if (!parsed.valid) return kMmSysErrInvalParam;
    Changed([&parsed] { SetHostOutputChoice(parsed); });
    return kMmSysErrNoError;
  }

  uint32_t SetOutputOption(const char* key, const char* value) override {
    OutputSetting setting{};
    if (!OutputOptionKey(key, &setting)) return kMmSysErrInvalParam;
    const std::string given = value != nullptr ? value : "";
    if (setting == OutputSetting::kMessages) {
      if (!given.empty() && given != kQuiet && given != kShown) return kMmSysErrInvalParam;
      SetLibraryMessagesQuiet(given == kQuiet);
    }
    const MidiDriver* owner = Drivers().OptionOwner(key);
    if (owner != nullptr && owner->Built() && owner->ops->checkOption != nullptr) {
      std::string why;
      const uint32_t checked = owner->ops->checkOption(key, given, &why);
      if (checked != kMmSysErrNoError) return checked;
    }
    Changed([setting, &given] { SetOutputSetting(setting, given); });
    return kMmSysErrNoError;
  }

  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    const std::string named = key != nullptr ? key : "";
    *value = "";
    *reason = "";
    if (named == "open-error") {
      *value = OpenError();
      return kMmSysErrNoError;
    }
    if (named == "output-error") {
      *value = OpenFailure();
      return kMmSysErrNoError;
    }
    OutputSetting setting{};
    if (!OutputOptionKey(key, &setting)) return kMmSysErrInvalParam;
    if (setting == OutputSetting::kMessages) {
      *value = LibraryMessagesQuiet() ? kQuiet : kShown;
      *reason = "whether FluidSynth, ALSA and JACK print their own messages";
      return kMmSysErrNoError;
    }
    const MidiDriver* owner = Drivers().OptionOwner(named);
    if (owner != nullptr && owner->Built() && owner->ops->getOption != nullptr) {
      owner->ops->getOption(named, value, reason);
    } else if (owner != nullptr) {
      *reason = std::string("this build has no ") + owner->what;
    }
    return kMmSysErrNoError;
  }

  // Why the latest open of the mapper's output failed, from its driver.
  std::string OpenError() {
    const MidiDriverOps* driver = MapperDriver();
    return driver != nullptr && driver->lastError != nullptr ? driver->lastError() : "";
  }

  void DescribeMapperOutput(std::string* name, std::string* reason) override { DescribeMapper(name, reason); }

  std::string ListOutputs() override { return List(); }

  void WaitOutputTail(uint32_t maxMs) override {
    for (const MidiDriver* driver : Drivers()) {
      if (driver->Built() && driver->ops->waitTail != nullptr) driver->ops->waitTail(maxMs);
    }
  }
};

// The outputs live for the whole process: the unload handling still closes
// them after static destructors have run.
OutputTable& Outputs() { return Immortal<OutputTable>(); }

}  // namespace

core::OutputSet& MidiOutputSet() { return Outputs(); }

}  // namespace wqmd::platform::posix
