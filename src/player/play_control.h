// Play control: the player's share of engine start-up and shut-down, device
// holding and the play position.
#pragma once

#include <cstdint>

#include "wqmd.h"

namespace wqmd {

struct EngineSettings;
struct Player;
struct StreamTable;

using PlayerStatus = WqMDPlayerStatus;
static_assert(sizeof(PlayerStatus) == 20);

// The player plays the streams of the table, by the settings.
uint32_t PlayerInit(Player* player, StreamTable* streams, const EngineSettings* settings);
uint32_t PlayerTerm(Player* player);
// Chooses the player's output again, as start-up did, after the mapper's
// output was changed: WQMD_ERR_BUSY while a play or a device hold has it.
uint32_t PlayerReselectOutput(Player* player);
uint32_t PlayerGetDevice(Player* player, uint32_t streamId);
uint32_t PlayerReleaseDevice(Player* player, uint32_t streamId);
uint32_t PlayerPosition(Player* player, uint32_t* positionOut);
// The record of WqMDStatus: what plays, where, and for how long.
uint32_t PlayerGetStatus(Player* player, PlayerStatus* status);

}  // namespace wqmd
