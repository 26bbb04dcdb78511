// Play control: the player's share of engine start-up and shut-down, device
// holding and the play position.
#pragma once

#include <cstdint>

#include "wqmd.h"

namespace wqmd {

struct EngineContext;

using PlayerStatus = WqMDPlayerStatus;
static_assert(sizeof(PlayerStatus) == 20);

uint32_t PlayerInit(EngineContext* engine);
uint32_t PlayerTerm(EngineContext* engine);
// Chooses the player's output again, as start-up did, after the mapper's
// output was changed: WQMD_ERR_BUSY while a play or a device hold has it.
uint32_t PlayerReselectOutput(EngineContext* engine);
uint32_t PlayerGetDevice(EngineContext* engine, uint32_t streamId);
uint32_t PlayerReleaseDevice(EngineContext* engine, uint32_t streamId);
uint32_t PlayerPosition(EngineContext* engine, uint32_t* positionOut);
// The record of WqMDStatus: what plays, where, and for how long.
uint32_t PlayerGetStatus(EngineContext* engine, PlayerStatus* status);

}  // namespace wqmd
