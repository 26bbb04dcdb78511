// The player's share of engine start-up and shut-down, device holding and
// the play position.

#include "player/play_control.h"

#include "engine/engine.h"
#include "frame/saturating.h"
#include "player/feeder.h"
#include "player/output.h"
#include "store/stream_table.h"

namespace wqmd {

uint32_t PlayerInit(EngineContext* engine) {
  PlayerState& player = engine->player;
  player.initialised = 0;
  player.outputAvailable = 0;
  player.outputInUse = 0;
  ResetPlayerState(engine);
  // A machine without a MIDI output still gets a working engine; plays are
  // then refused with WQMD_ERR_NO_OUTPUT.
  const uint32_t selected = SelectOutputDevice(engine);
  player.initialised = 1;
  player.outputAvailable = selected == WQMD_OK ? 1 : 0;
  return WQMD_OK;
}

uint32_t PlayerTerm(EngineContext* engine) {
  PlayerState& player = engine->player;
  if (player.initialised == 0) return WQMD_OK;
  StopPlayback(engine);
  TerminateOutput(engine);
  player.outputAvailable = 0;
  player.outputInUse = 0;
  ResetPlayerState(engine);
  return WQMD_OK;
}

uint32_t PlayerReselectOutput(EngineContext* engine) {
  PlayerState& player = engine->player;
  if (player.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (player.playing != 0 || player.outputInUse != 0) return WQMD_ERR_BUSY;
  TerminateOutput(engine);
  player.outputAvailable = SelectOutputDevice(engine) == WQMD_OK ? 1 : 0;
  return WQMD_OK;
}

uint32_t PlayerGetDevice(EngineContext* engine, uint32_t streamId) {
  PlayerState& player = engine->player;
  if (player.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (player.outputInUse != 0) return WQMD_ERR_DEVICE_HELD;
  if (StreamFind(engine, streamId) < 0) return WQMD_ERR_NO_STREAM;
  const uint32_t status = OpenHeldOutput(engine);
  if (status != WQMD_OK) return status;
  player.outputInUse = 1;
  return WQMD_OK;
}

uint32_t PlayerReleaseDevice(EngineContext* engine, uint32_t /*streamId*/) {
  PlayerState& player = engine->player;
  if (player.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (player.outputInUse == 0) return WQMD_OK;
  // The releasing stream is the request's, in requestStream.
  const uint32_t status = ReleaseHeldOutput(engine);
  if (status != WQMD_OK) return status;
  player.outputInUse = 0;
  return WQMD_OK;
}

uint32_t PlayerGetStatus(EngineContext* engine, PlayerStatus* status) {
  const PlayerState& player = engine->player;
  *status = PlayerStatus{};
  status->deviceAvailable = player.outputAvailable;
  if (player.outputAvailable == 0 || player.outputInUse == 0 || player.playing == 0) return WQMD_OK;
  const StreamRecord& stream = engine->streams[player.streamIndex];
  status->playing = 1;
  status->streamId = player.streamId;
  // A long stream played many times must not wrap to a short duration.
  if (stream.eofMark != 0 && stream.playCount != 0) {
    const uint64_t total = uint64_t{stream.storedMs} * stream.playCount;
    status->duration = SaturateToU32(total);
  } else {
    status->duration = stream.storedMs;
  }
  uint32_t position = 0;
  PlayerPosition(engine, &position);
  status->position = position < status->duration ? position : status->duration;
  return WQMD_OK;
}

uint32_t PlayerPosition(EngineContext* engine, uint32_t* positionOut) {
  *positionOut = 0;
  const PlayerState& player = engine->player;
  if (player.initialised == 0 || player.playing == 0 || player.outputInUse == 0) return WQMD_OK;
  uint32_t played = 0;
  if (GetOutputPosition(engine, nullptr, &played) != WQMD_OK) played = 0;
  *positionOut = player.offsetBase + played;
  return WQMD_OK;
}

}  // namespace wqmd
