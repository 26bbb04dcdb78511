// The names and meanings of the status codes, as tables generated from the
// one status list, and their lookup.
#include "frame/status.h"

#include <cstdio>
#include <iterator>

#include "frame/status_list.h"

namespace wqmd {
namespace {

struct StatusEntry {
  uint32_t value;
  const char* name;
  const char* meaning;
};

#define WQMD_STATUS_ENTRY(name, meaning) {name, #name, meaning},
constexpr StatusEntry kStatusTexts[] = {WQMD_ALL_STATUS_LISTS(WQMD_STATUS_ENTRY)};
#undef WQMD_STATUS_ENTRY

// A value listed twice would give the second name no way to be found.
constexpr bool ValuesAreDistinct() {
  for (size_t i = 0; i < std::size(kStatusTexts); ++i) {
    for (size_t j = i + 1; j < std::size(kStatusTexts); ++j) {
      if (kStatusTexts[i].value == kStatusTexts[j].value) return false;
    }
  }
  return true;
}
static_assert(ValuesAreDistinct(), "two statuses of the list share a value");

const StatusEntry* Find(uint32_t status) {
  for (const StatusEntry& text : kStatusTexts) {
    if (text.value == status) return &text;
  }
  return nullptr;
}

}  // namespace

const char* StatusName(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->name : nullptr;
}

const char* StatusMeaning(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->meaning : nullptr;
}

const char* StatusText(uint32_t status) {
  if (const StatusEntry* text = Find(status)) return text->meaning;
  // One per thread, so that a caller's pointer stays good until its own next
  // unknown value.
  thread_local char unknown[40];
  std::snprintf(unknown, sizeof unknown, "unknown status %u", status);
  return unknown;
}

const char* StatusNameText(uint32_t status) {
  const StatusEntry* text = Find(status);
  return text ? text->name : "unknown";
}

}  // namespace wqmd
