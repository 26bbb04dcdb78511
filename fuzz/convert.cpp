// Conversion to a Standard MIDI File: nothing is written past the capacity,
// a success is a file a MIDI reader takes (see smf_check.h) whose size is
// the one reported, and a success in little room is the same file as in
// plenty.  The extended conversion's size needed is exact: a capacity of it
// succeeds with that file, one byte less does not.  The checked conversion
// never answers success for damage: where it answers WQMD_OK, the decoder
// reads the stream without a refusal; salvage gives a sound file, the same on
// a second call.
//
// Input: 2 control bytes (the capacity as a share of the estimate), then the
// stream bytes.
#include <cstring>

#include "fuzz_support.h"
#include "smf_check.h"
#include "wqmd_ext.h"

namespace {

using wqfuzz::Bytes;

struct Converted {
  uint32_t status;
  Bytes file;
};

Converted Convert(const uint8_t* stream, uint32_t length, uint32_t capacity) {
  wqfuzz::Guarded output(capacity);
  uint32_t size = 0xDEADBEEF;
  const uint32_t status = WqMDKruToMid(stream, length, output.data(), capacity, &size);
  FUZZ_CHECK_STATUS(status, "WqMDKruToMid");
  output.ExpectGuardIntact("WqMDKruToMid");
  Converted converted{status, {}};
  if (status != WQMD_OK) return converted;
  FUZZ_CHECK(size <= capacity, "a file of %u bytes for a capacity of %u", size, capacity);
  converted.file = output.Prefix(size);
  const wqfuzz::SmfCheck check = wqfuzz::CheckSmf(converted.file.data(), converted.file.size());
  FUZZ_CHECK(check.problem.empty(), "a success that is no sound SMF (%u bytes): %s", size, check.problem.c_str());
  return converted;
}

// The extended conversion from a capacity that is too small: the size
// needed is the least capacity that succeeds, and gives the file of plenty.
void CheckSizeNeeded(const uint8_t* stream, uint32_t length, uint32_t capacity, const Converted& roomy) {
  wqfuzz::Guarded first(capacity);
  uint32_t size = 0;
  uint32_t needed = 0xDEADBEEF;
  const uint32_t status = WqMDKruToMidEx(stream, length, first.data(), capacity, &size, &needed);
  FUZZ_CHECK_STATUS(status, "WqMDKruToMidEx");
  first.ExpectGuardIntact("WqMDKruToMidEx");
  FUZZ_CHECK(status == WQMD_ERR_OUTPUT_FULL || needed == 0, "status %u with a size needed of %u", status, needed);
  if (status != WQMD_ERR_OUTPUT_FULL) return;
  FUZZ_CHECK(needed > capacity, "refused for want of room in %u bytes, told %u are needed", capacity, needed);
  wqfuzz::Guarded exact(needed);
  uint32_t again = 0xDEADBEEF;
  const uint32_t exactStatus = WqMDKruToMidEx(stream, length, exact.data(), needed, &size, &again);
  FUZZ_CHECK(exactStatus == WQMD_OK && again == 0, "in the %u bytes needed: status %u, needed %u", needed,
             exactStatus, again);
  exact.ExpectGuardIntact("WqMDKruToMidEx");
  FUZZ_CHECK(roomy.status == WQMD_OK && exact.Prefix(size) == roomy.file,
             "in the %u bytes needed a file of %u bytes, in plenty status %u and %zu bytes", needed, size,
             roomy.status, roomy.file.size());
  wqfuzz::Guarded shorter(needed - 1);
  const uint32_t shortStatus = WqMDKruToMidEx(stream, length, shorter.data(), needed - 1, &size, &again);
  FUZZ_CHECK(shortStatus == WQMD_ERR_OUTPUT_FULL && again == needed,
             "one byte short of the %u needed: status %u, needed %u", needed, shortStatus, again);
}

// The length of the stream up to and including its first end record (type
// 11), which ends the conversion's walk; the whole length without one.
uint32_t UpToEndRecord(const uint8_t* stream, uint32_t length) {
  for (uint32_t at = 8; at < length;) {
    const uint8_t b0 = stream[at];
    uint32_t type = 0;
    uint32_t total = 0;
    if ((b0 & 0xC0) == 0xC0) {
      type = b0 & 0x3F;
      total = 1;
    } else if (length - at < 2) {
      break;
    } else if (b0 & 0x80) {
      type = stream[at + 1] & 0x1F;
      total = 2 + (b0 & 0x3F) + (stream[at + 1] & 0xE0) * 2;
    } else if (b0 + stream[at + 1] * 128u == 0) {
      total = 2;
      type = WQMD_REC_EMPTY;
    } else if (length - at < 3) {
      break;
    } else {
      type = stream[at + 2];
      total = 2 + b0 + stream[at + 1] * 128u;
    }
    if (total > length - at) break;
    at += total;
    if (type == WQMD_REC_END) return at;
  }
  return length;
}

// Whether the music decoder reads the stream, as far as the conversion
// reads it, without refusing its music, as decode and play do (a file header
// the decoder does not take, WQMD_ERR_BAD_PARAM, is the host's to check: the
// conversion reads past it).
bool DecoderTakes(const uint8_t* stream, uint32_t length) {
  std::vector<WqMDMidiEvent> events;
  const uint32_t status = wqfuzz::RawDecodeWhole(stream, UpToEndRecord(stream, length), &events);
  return status == WQMD_OK || status == WQMD_ERR_BAD_PARAM;
}

// The checked conversion, refusing damage and salvaging.
void CheckDamage(const uint8_t* stream, uint32_t length, uint32_t capacity, const Converted& roomy) {
  Bytes files[2];
  WqMDConvertReport reports[2];
  for (int call = 0; call < 2; ++call) {
    wqfuzz::Guarded output(capacity);
    uint32_t size = 0xDEADBEEF;
    WqMDConvertReport& report = reports[call];
    report = WqMDConvertReport{};
    report.size = sizeof report;
    const uint32_t status = WqMDKruToMidChecked(stream, length, WQMD_CONVERT_SALVAGE, output.data(), capacity,
                                                &size, nullptr, &report);
    FUZZ_CHECK_STATUS(status, "WqMDKruToMidChecked");
    output.ExpectGuardIntact("WqMDKruToMidChecked");
    if (status != WQMD_OK) return;
    files[call] = output.Prefix(size);
    const wqfuzz::SmfCheck check = wqfuzz::CheckSmf(files[call].data(), size);
    FUZZ_CHECK(check.problem.empty(), "a salvaged file that is no sound SMF: %s", check.problem.c_str());
    FUZZ_CHECK(check.messages.size() + check.escapes == report.events,
               "%zu messages and %zu escape events in the file, %u events in the report", check.messages.size(),
               check.escapes, report.events);
  }
  FUZZ_CHECK(files[0] == files[1] && std::memcmp(&reports[0], &reports[1], sizeof reports[0]) == 0,
             "two salvages of the same stream differ");
  const bool damaged = reports[0].firstDamageOffset != WQMD_NO_DAMAGE;
  FUZZ_CHECK(damaged == (reports[0].damagedSubBlocks + reports[0].skippedRecords + reports[0].cutBytes != 0),
             "damage at %u with %u sub-blocks, %u records, %u bytes cut", reports[0].firstDamageOffset,
             reports[0].damagedSubBlocks, reports[0].skippedRecords, reports[0].cutBytes);
  FUZZ_CHECK(!damaged || reports[0].firstDamageOffset < length, "damage at %u of a stream of %u bytes",
             reports[0].firstDamageOffset, length);

  wqfuzz::Guarded output(capacity);
  uint32_t size = 0;
  WqMDConvertReport report{};
  report.size = sizeof report;
  const uint32_t status = WqMDKruToMidChecked(stream, length, 0, output.data(), capacity, &size, nullptr, &report);
  if (damaged) {
    FUZZ_CHECK(status != WQMD_OK && size == 0, "damage at %u answered %u with %u bytes", report.firstDamageOffset,
               status, size);
    return;
  }
  // A whole stream: the plain conversion's file, which the decoder takes.
  FUZZ_CHECK(status == WQMD_OK && output.Prefix(size) == files[0] && files[0] == roomy.file,
             "a whole stream: status %u, %u bytes, the salvage %zu bytes, the plain conversion %zu bytes", status,
             size, files[0].size(), roomy.file.size());
  FUZZ_CHECK(DecoderTakes(stream, length), "a stream the decoder refuses converted as whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return -1;
  wqfuzz::Control control(data, size, 2);
  const uint32_t share = control.U16();
  const uint8_t* stream = control.rest();
  const uint32_t length = control.restSize();

  wqfuzz::SimEngine engine;
  const wqfuzz::LiveBlocks live;
  uint32_t estimate = 0;
  const uint32_t estimated = WqMDEstimateMidSize(length, &estimate);
  FUZZ_CHECK(estimated == (length == 0 ? WQMD_ERR_BAD_SIZE : WQMD_OK), "estimate: status %u", estimated);

  // A compressed block of a few dozen bytes may expand to thousands.
  const uint32_t plenty = 64 * length + 65536;
  const Converted roomy = Convert(stream, length, plenty);
  const uint32_t capacity = static_cast<uint32_t>(uint64_t{estimate} * share / 0x8000);
  const Converted tight = Convert(stream, length, capacity);
  live.ExpectBack("two conversions");
  if (length != 0) {
    CheckSizeNeeded(stream, length, capacity, roomy);
    CheckDamage(stream, length, plenty, roomy);
    live.ExpectBack("the extended and checked conversions");
  }
  if (tight.status == WQMD_OK) {
    FUZZ_CHECK(roomy.status == WQMD_OK && roomy.file == tight.file,
               "in %u bytes a file of %zu bytes, in %u bytes status %u and %zu bytes", capacity, tight.file.size(),
               plenty, roomy.status, roomy.file.size());
  }
  return 0;
}
