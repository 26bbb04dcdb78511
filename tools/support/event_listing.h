// The timed MIDI events of a Kru stream as `wqmd decode` lists them: one
// line per event for people, or a JSON array with one object per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace wqmd::cli {

// Decodes the stream from its start, so that every event's time is exact,
// and hands the listing of the events at or after fromMs to sink piece by
// piece (for JSON the array's brackets too, also when the music stops at a
// fault).  Answers the decoder's status; a sink that answers false ends the
// listing early and sets *sinkFailed.
uint32_t ListEvents(const uint8_t* data, size_t size, uint64_t fromMs, bool json,
                    const std::function<bool(const std::string&)>& sink, bool* sinkFailed);

}  // namespace wqmd::cli
