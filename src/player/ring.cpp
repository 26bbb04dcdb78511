// TimerTick: the player's side of its event ring on the timer thread.  It
// runs every few milliseconds, sends the events whose time has come (noting
// each note in the player's map before it goes out) and hands finished
// buffers back to the feeder.  It allocates nothing, takes no lock and waits
// for nothing.  The ring's first dueTime is written by the feeder only while
// no buffer has been handed over, so the acquire of the first full buffer
// also publishes it.

#include <atomic>

#include "frame/event_ring.h"
#include "frame/tick_timer.h"
#include "player/output.h"
#include "player/player.h"
#include "player/ring.h"

namespace wqmd {

void TrackNote(uint16_t* keys, uint32_t message) {
  const uint32_t status = message & 0xFF;
  const uint32_t kind = status & 0xF0;
  if (kind != 0x90 && kind != 0x80) return;
  const uint16_t bit = static_cast<uint16_t>(1u << (status & 0x0F));
  const uint32_t key = (message >> 8) & 0x7F;
  const uint32_t velocity = (message >> 16) & 0xFF;
  // One writer per map; the atomic access lets the other thread read an
  // entry while it changes.
  std::atomic_ref<uint16_t> entry(keys[key]);
  const uint16_t before = entry.load(std::memory_order_relaxed);
  const uint16_t after = (kind == 0x90 && velocity != 0) ? static_cast<uint16_t>(before | bit)
                                                         : static_cast<uint16_t>(before & ~bit);
  entry.store(after, std::memory_order_relaxed);
}

void TimerTick(uint32_t /*timerId*/, uint32_t /*message*/, uintptr_t user, uintptr_t /*dw1*/, uintptr_t /*dw2*/) {
  auto* player = reinterpret_cast<Player*>(user);
  if (player == nullptr || player->output == nullptr) return;
  PlayerOutput& output = *player->output;

  if (TickEnter(output.timer)) {
    const uint32_t now = platform::timeGetTime();
    RingSendDue(output.ring, now, 0, [player, &output](uint32_t message) {
      // The map is updated before the message goes out, so that a break
      // built meanwhile never misses a note that is already sounding.
      TrackNote(player->noteMap.keys, message);
      platform::midiOutShortMsg(output.handle, message);
    });
  }
  TickLeave(output.timer);
}

}  // namespace wqmd
