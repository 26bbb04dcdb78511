// TimerTick: the player's side of its event ring on the timer thread.  It
// runs every few milliseconds, sends the events whose time has come (noting
// each note in the player's map before it goes out) and hands finished
// buffers back to the feeder.  It allocates nothing, takes no lock and waits
// for nothing.  The ring's first dueTime is written by the feeder only while
// no buffer has been handed over, so the acquire of the first full buffer
// also publishes it.


#include "frame/event_ring.h"
#include "frame/tick_timer.h"
#include "player/output.h"
#include "player/player.h"
#include "player/ring.h"

namespace wqmd {

void TimerTick(uint32_t /*timerId*/, uint32_t /*message*/, uintptr_t user, uintptr_t /*dw1*/, uintptr_t /*dw2*/) {
  auto* player = reinterpret_cast<Player*>(user);
  if (player == nullptr || player->output == nullptr) return;
  PlayerOutput& output = *player->output;

  if (TickEnter(output.timer)) {
    const uint32_t now = platform::timeGetTime();
    RingSendDue(output.ring, now, 0, [player, &output](uint32_t message) {
      // The map is updated before the message goes out, so that a break
      // built meanwhile never misses a note that is already sounding.
      player->noteMap.Track(platform::ShortMessage::Unpack(message));
      platform::midiOutShortMsg(output.handle, message);
    });
  }
  TickLeave(output.timer);
}

}  // namespace wqmd
