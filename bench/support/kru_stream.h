// The Kru stream of a Standard MIDI File for the benchmarks, through the
// library's writer: header only, on the public interface.
#pragma once

#include <cstdint>
#include <vector>

#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::bench {

// The stream written with flags (0: compressed, as `wqmd encode` writes it;
// WQMD_WRITE_PLAIN: plain blocks), or nothing when the writer refuses the file.
inline std::vector<uint8_t> WriteKru(const std::vector<uint8_t>& smf, uint32_t flags = 0,
                                     WqMDWriteReport* report = nullptr) {
  const auto size = static_cast<uint32_t>(smf.size());
  std::vector<uint8_t> stream(WqMDMidToKruBound(size));
  uint32_t written = 0;
  if (WqMDMidToKru(smf.data(), size, flags, stream.data(), static_cast<uint32_t>(stream.size()), &written,
                   report) != WQMD_OK) {
    return {};
  }
  stream.resize(written);
  return stream;
}

}  // namespace wqmd::bench
