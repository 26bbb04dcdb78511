// The requests that reach more than one subsystem: the stream table and
// the player, the converter and the player's reader.
#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "player/feeder.h"
#include "player/play_control.h"
#include "store/stream_table.h"
#include "wqmd.h"

namespace wqmd {

namespace {

// The id alone does not decide: it counts only while the playing flag is set.
bool IsPlaying(const Player& player, uint32_t id) { return player.state.playing != 0 && player.state.streamId == id; }

}  // namespace

uint32_t EngineCloseStream(EngineContext* engine, uint32_t id) {
  Player& player = engine->player;
  if (IsPlaying(player, id)) {
    if (player.deviceHolder == id) player.deviceHolder = 0;
    StopPlayback(&player);
  }
  // Nothing is checked here, so an unknown id also answers WQMD_OK.
  StreamClose(&engine->streams, id);
  return WQMD_OK;
}

uint32_t EngineTerminatePlay(EngineContext* engine, uint32_t id, uint32_t* positionOut) {
  // The stop comes before the lookup, so lastPosition is read only after the player has let go of
  // the stream. An id that is not playing stops nothing and just gets its stored position.
  if (IsPlaying(engine->player, id)) StopPlayback(&engine->player);
  const int32_t index = StreamFind(&engine->streams, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  if (positionOut != nullptr) *positionOut = engine->streams.records[index].lastPosition;
  return WQMD_OK;
}

uint32_t EngineStreamReport(EngineContext* engine, uint32_t id, StreamReport* report) {
  const uint32_t status = StreamGetReport(&engine->streams, id, report);
  if (status != WQMD_OK || report->state != WQMD_STATE_PLAYING) return status;
  PlayerStatus playing{};
  // The table's position stands unless the player confirms that it is playing this very stream; a
  // failed status or another id leaves the report as it was.
  if (PlayerGetStatus(&engine->player, &playing) == WQMD_OK && playing.playing != 0 && playing.streamId == id) {
    report->position = playing.position;
  }
  return WQMD_OK;
}

uint32_t KruToMid(EngineContext* engine, const uint8_t* stream, uint32_t streamSize, uint8_t* output, uint32_t capacity,
                  uint32_t* outputSize, ConvertTally* tally) {
  if (engine == nullptr) return WQMD_ERR_NO_MEMORY;
  if ((stream == nullptr && streamSize != 0) || (output == nullptr && capacity != 0)) return WQMD_ERR_BAD_PARAM;
  const Player& player = engine->player;
  // The conversion below works on the engine's own stream table and its one work buffer, so it is
  // refused while the player's reader is open or still holds a work area.
  if (player.readerOpen != 0 || player.reader.readerWorkArea != nullptr) return WQMD_ERR_BUSY;
  return ConvertStream(&engine->streams, engine->work, stream, streamSize, output, capacity, outputSize, tally);
}

}  // namespace wqmd
