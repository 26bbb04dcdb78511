// The player's share of engine start-up and shut-down, device holding and
// the play position.

#include "player/play_control.h"

#include "frame/saturating.h"
#include "platform/platform.h"
#include "player/feeder.h"
#include "player/output.h"
#include "player/player.h"
#include "store/stream_table.h"

namespace wqmd {

uint32_t PlayerInit(Player* player, StreamTable* streams, const EngineSettings* settings) {
  player->streams = streams;
  player->settings = settings;
  PlayerState& state = player->state;
  state.initialised = 0;
  state.outputAvailable = 0;
  state.outputInUse = 0;
  ResetPlayerState(player);
  // A machine without a MIDI output still gets a working engine; plays are
  // then refused with WQMD_ERR_NO_OUTPUT.
  const uint32_t selected = SelectOutputDevice(player);
  state.initialised = 1;
  state.outputAvailable = selected == WQMD_OK ? 1 : 0;
  return WQMD_OK;
}

uint32_t PlayerTerm(Player* player) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_OK;
  // Playback stops while the output record still exists, because TerminateOutput may free it.
  StopPlayback(player);
  TerminateOutput(player);
  state.outputAvailable = 0;
  state.outputInUse = 0;
  ResetPlayerState(player);
  return WQMD_OK;
}

uint32_t PlayerSelectOutput(Player* player, const char* choice) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (state.playing != 0 || state.outputInUse != 0) return WQMD_ERR_BUSY;
  // Asked before anything is torn down, so that a refused choice leaves the present output in
  // place.
  if (platform::SelectMapperOutput(choice) != platform::kMmSysErrNoError) return WQMD_ERR_BAD_PARAM;
  TerminateOutput(player);
  // A choice that the platform takes but that yields no usable device still returns WQMD_OK; it
  // shows as outputAvailable 0.
  state.outputAvailable = SelectOutputDevice(player) == WQMD_OK ? 1 : 0;
  return WQMD_OK;
}

uint32_t PlayerGetDevice(Player* player, uint32_t streamId) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (state.outputInUse != 0) return WQMD_ERR_DEVICE_HELD;
  if (StreamFind(player->streams, streamId) < 0) return WQMD_ERR_NO_STREAM;
  const uint32_t status = OpenHeldOutput(player, streamId);
  // outputInUse is set once the open has succeeded, so a failed hold can be tried again and does
  // not make PlayerSelectOutput report busy.
  if (status != WQMD_OK) return status;
  state.outputInUse = 1;
  return WQMD_OK;
}

uint32_t PlayerReleaseDevice(Player* player, uint32_t streamId) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (state.outputInUse == 0) return WQMD_OK;
  // A stream that is not the holder is refused here and outputInUse stays 1, so the real holder
  // keeps the device.
  const uint32_t status = ReleaseHeldOutput(player, streamId);
  if (status != WQMD_OK) return status;
  state.outputInUse = 0;
  return WQMD_OK;
}

uint32_t PlayerGetStatus(Player* player, PlayerStatus* status) {
  const PlayerState& state = player->state;
  *status = PlayerStatus{};
  status->deviceAvailable = state.outputAvailable;
  if (state.outputAvailable == 0 || state.outputInUse == 0 || state.playing == 0) return WQMD_OK;
  const StreamRecord& stream = player->streams->records[state.streamIndex];
  status->playing = 1;
  status->streamId = state.streamId;
  // A long stream played many times must not wrap to a short duration.
  if (stream.eofMark != 0 && stream.playCount != 0) {
    const uint64_t total = uint64_t{stream.storedMs} * stream.playCount;
    status->duration = SaturateToU32(total);
  } else {
    status->duration = stream.storedMs;
  }
  uint32_t position = 0;
  PlayerPosition(player, &position);
  // The position is held at the duration: 61,500 ms played of a stream that reports 60,000 is
  // shown as 60,000.
  status->position = position < status->duration ? position : status->duration;
  return WQMD_OK;
}

uint32_t PlayerPosition(Player* player, uint32_t* positionOut) {
  *positionOut = 0;
  const PlayerState& state = player->state;
  if (state.initialised == 0 || state.playing == 0 || state.outputInUse == 0) return WQMD_OK;
  // The position is the ring's played time on top of offsetBase: 60000 and 1500 give 61500. An
  // output that is not ready counts as 0 played, so the base alone is reported.
  uint32_t played = 0;
  if (GetOutputPosition(player, nullptr, &played) != WQMD_OK) played = 0;
  *positionOut = state.offsetBase + played;
  return WQMD_OK;
}

}  // namespace wqmd
