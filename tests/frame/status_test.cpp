// Status texts and names as a host shows them.
#include <gtest/gtest.h>

#include <string>

#include "wqlossless.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

// An unknown value keeps its number in the text, written as unsigned decimal, so 0xFFFFFFFF reads
// 4294967295 and not -1. Its name is the fixed word unknown, without the number.
TEST(StatusText, EveryRangeHasItsTextAndNameAndAnUnknownValueSaysSo) {
  const struct {
    uint32_t status;
    const char* text;
    const char* name;
  } cases[] = {
      {WQMD_OK, "success", "WQMD_OK"},
      {WQMD_ERR_CORRUPT, "stream is corrupt", "WQMD_ERR_CORRUPT"},
      {WQMD_ERR_DEVICE_OWNER, "MIDI output is held by another stream", "WQMD_ERR_DEVICE_OWNER"},
      {WQLOSSLESS_ERR_MALFORMED, "compressed block is damaged or cut short", "WQLOSSLESS_ERR_MALFORMED"},
      {12345, "unknown status 12345", "unknown"},
      {0xFFFFFFFFu, "unknown status 4294967295", "unknown"},
  };
  for (const auto& c : cases) {
    // Names the status in a failure message, as both checks below run for each row.
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(WqMDStatusText(c.status), c.text);
    EXPECT_STREQ(WqMDStatusName(c.status), c.name);
  }
}

}  // namespace
