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
// Makes the mapper stand for the output that choice names (in the words of
// platform::SelectMapperOutput) and chooses the player's output again, as
// start-up did: WQMD_ERR_BUSY while a play or a device hold has the output,
// WQMD_ERR_BAD_PARAM for words the platform does not take (nothing changes
// then).
uint32_t PlayerSelectOutput(Player* player, const char* choice);
uint32_t PlayerGetDevice(Player* player, uint32_t streamId);
uint32_t PlayerReleaseDevice(Player* player, uint32_t streamId);
uint32_t PlayerPosition(Player* player, uint32_t* positionOut);
// The record of WqMDStatus: what plays, where, and for how long.
uint32_t PlayerGetStatus(Player* player, PlayerStatus* status);

}  // namespace wqmd
