// Exported functions of the output choice: which output the MIDI mapper
// stands for, chosen by the host rather than by the environment.  Each checks
// its arguments, then asks the player (which tells the platform layer and
// takes the new output) or, without an engine, the platform layer.  They
// need no engine, and leave a pending load pending: the start-up finds the
// choice.
#include <string>

#include "engine/engine.h"
#include "platform/platform.h"
#include "player/play_control.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

// NUL-terminated and cut to size; nothing is written for a null buffer or a
// size of 0.
void CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t length = text.size() < size ? text.size() : size - 1;
  text.copy(buffer, length);
  buffer[length] = '\0';
}

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDSelectOutput(const char* choice) {
  try {
    // The player takes the new output at once where the library runs;
    // without an engine the next start-up finds it.
    if (wqmd::engine != nullptr) return wqmd::PlayerSelectOutput(&wqmd::engine->player, choice);
    return wqmd::platform::SelectMapperOutput(choice) == wqmd::platform::kMmSysErrNoError ? WQMD_OK
                                                                                           : WQMD_ERR_BAD_PARAM;
  } catch (...) {
    return WQMD_ERR_NO_MEMORY;
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetOutputOption(const char* key, const char* value) {
  if (key == nullptr) return WQMD_ERR_BAD_PARAM;
  try {
    return wqmd::platform::SetOutputOption(key, value) == wqmd::platform::kMmSysErrNoError ? WQMD_OK
                                                                                           : WQMD_ERR_BAD_PARAM;
  } catch (...) {
    return WQMD_ERR_NO_MEMORY;
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetOutputOption(const char* key, char* value, uint32_t valueSize, char* reason,
                                                  uint32_t reasonSize) {
  CopyOut("", value, valueSize);
  CopyOut("", reason, reasonSize);
  if (key == nullptr) return WQMD_ERR_BAD_PARAM;
  try {
    std::string held;
    std::string why;
    if (wqmd::platform::GetOutputOption(key, &held, &why) != wqmd::platform::kMmSysErrNoError) {
      return WQMD_ERR_BAD_PARAM;
    }
    CopyOut(held, value, valueSize);
    CopyOut(why, reason, reasonSize);
    return WQMD_OK;
  } catch (...) {
    return WQMD_ERR_NO_MEMORY;
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetOutputChoice(char* choice, uint32_t choiceSize, char* reason,
                                                  uint32_t reasonSize) {
  CopyOut("", choice, choiceSize);
  CopyOut("", reason, reasonSize);
  try {
    std::string name;
    std::string why;
    wqmd::platform::DescribeMapperOutput(&name, &why);
    CopyOut(name, choice, choiceSize);
    CopyOut(why, reason, reasonSize);
    return name.empty() ? WQMD_ERR_NO_OUTPUT : WQMD_OK;
  } catch (...) {
    return WQMD_ERR_NO_MEMORY;
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDListOutputs(char* text, uint32_t size, uint32_t* needed) {
  if (needed != nullptr) *needed = 0;
  CopyOut("", text, size);
  try {
    const std::string list = wqmd::platform::ListOutputs();
    const uint64_t whole = uint64_t{list.size()} + 1;
    if (needed != nullptr) *needed = whole > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(whole);
    if (whole <= size) {
      CopyOut(list, text, size);
      return WQMD_OK;
    }
    // As many whole lines as fit.
    if (text != nullptr && size >= 2) {
      const size_t cut = list.rfind('\n', size - 2);
      if (cut != std::string::npos) CopyOut(list.substr(0, cut + 1), text, size);
    }
    return WQMD_ERR_OUTPUT_FULL;
  } catch (...) {
    return WQMD_ERR_NO_MEMORY;
  }
}

WQMD_EXPORT uint32_t WQMD_API WqMDWaitOutputTail(uint32_t maxMs) {
  wqmd::platform::WaitOutputTail(maxMs);
  return WQMD_OK;
}

}  // extern "C"
