/*
 * Builds a Kru stream from SMF bytes in a local vector, then hands it to the caller's buffer with
 * a WQMD_ code. KruWriteToBuffer tests the writer's status, the timing error, the 32-bit size and
 * the capacity in that order, and copies last. KruWriteBound needs only the input length, so a
 * caller can size the buffer beforehand.
 */
#include "format/writer/kru_writer_buffer.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd {
namespace {

constexpr uint64_t kBoundPerSmfByte = 6;
constexpr uint64_t kBoundFixed = 1024;

// Relies on kZeroTempo having the highest value; a status above it gets BadSmfProblem's general
// sentence.
constexpr uint32_t kSmfStatusCount = static_cast<uint32_t>(SmfStatus::kZeroTempo) + 1;

// The sentences live as long as the process: the result hands out pointers.
const char* BadSmfProblem(SmfStatus status) {
  static const std::array<std::string, kSmfStatusCount> sentences = [] {
    std::array<std::string, kSmfStatusCount> made;
    for (uint32_t i = 0; i < kSmfStatusCount; ++i) {
      made[i] = std::string("not a readable Standard MIDI File: ") + SmfStatusText(static_cast<SmfStatus>(i));
    }
    return made;
  }();
  const auto index = static_cast<uint32_t>(status);
  return index < kSmfStatusCount ? sentences[index].c_str() : "not a readable Standard MIDI File";
}

}  // namespace

uint32_t KruWriteBound(uint32_t smfLength) {
  // The 64-bit sum cannot wrap: 1000 bytes give 7024, and lengths from 715827712 up are held at
  // UINT32_MAX.
  const uint64_t bound = kBoundPerSmfByte * smfLength + kBoundFixed;
  return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

uint32_t KruWriteToBuffer(const uint8_t* smf, uint32_t smfLength, const KruWriterOptions& options, uint8_t* out,
                          uint32_t capacity, KruBufferWrite* result) {
  *result = KruBufferWrite{};
  std::vector<uint8_t> stream;
  SmfStatus smfStatus = SmfStatus::kOk;
  KruWriteStatus status = KruWriteStatus::kOk;
  try {
    status = KruWriteFromSmf(smf, smfLength, options, &stream, &result->report, &smfStatus);
  } catch (const std::bad_alloc&) {
    result->problem = "out of memory while writing the stream";
    return WQMD_ERR_NO_MEMORY;
  }
  switch (status) {
    case KruWriteStatus::kOk: break;
    case KruWriteStatus::kBadSmf:
      result->problem = BadSmfProblem(smfStatus);
      return WQMD_ERR_BAD_PARAM;
    case KruWriteStatus::kCodecFailed:
      result->problem = "the lossless codec refused a block";
      return WQMD_ERR_BAD_COMPRESSION;
    case KruWriteStatus::kDeltaTooLong:
      result->problem = "two events lie further apart than a Kru delta can say";
      return WQMD_ERR_BAD_PARAM;
  }
  // Whole microseconds: 999 passes, 1000 is refused, and size is still 0 then.
  if (result->report.WorstUs() >= 1000 && !options.inexact) {
    result->problem = "the stream cannot keep the file's timing within 1 ms";
    return WQMD_ERR_INEXACT;
  }
  if (stream.size() > UINT32_MAX) {
    result->problem = "the stream would be 4 GB or more";
    return WQMD_ERR_RECORD_TOO_BIG;
  }
  result->size = static_cast<uint32_t>(stream.size());
  // Size is set before this return, so a call with capacity 0 learns it without out being touched;
  // problem stays empty.
  if (result->size > capacity) return WQMD_ERR_OUTPUT_FULL;
  if (result->size != 0) std::memcpy(out, stream.data(), result->size);
  return WQMD_OK;
}

}  // namespace wqmd
