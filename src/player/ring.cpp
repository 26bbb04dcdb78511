// TimerTick: the timer side of the ring.  It runs on the multimedia timer
// thread every few milliseconds, sends the events whose time has come and
// hands finished buffers back to the feeder.  It allocates nothing, takes no
// lock and waits for nothing.
//
// Hand-over: a buffer's `full` is the only thing that passes it between the
// threads.  The feeder writes events and count, then stores full = 1 with
// release; the tick loads full with acquire before it reads the buffer, and
// stores full = 0 with release after its last read.  dueTime is written by
// the feeder only while no buffer has been handed over, so the acquire of
// the first full buffer also publishes it.

#include <atomic>

#include "player/output.h"
#include "player/player.h"
#include "player/ring.h"

namespace wqmd {

namespace {

bool IsFull(EventBuffer& buffer) {
  return std::atomic_ref<uint32_t>(buffer.full).load(std::memory_order_acquire) != 0;
}

// Wrap-safe: true once `due` is at or before `now`, also across the wrap of
// the millisecond counter.
bool IsDue(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

void SendDue(Player* player, PlayerOutput& output) {
  const uint32_t now = platform::timeGetTime();
  if (!IsFull(output.buffers[output.playIndex])) return;
  if (!IsDue(now, output.dueTime)) return;

  std::atomic_ref<uint32_t> playedTime(output.playedTime);
  std::atomic_ref<uint32_t> buffersPlayed(output.buffersPlayed);
  for (;;) {
    EventBuffer& buffer = output.buffers[output.playIndex];
    const MidiEvent& event = buffer.events[output.eventIndex];
    // The map is updated before the message goes out, so that a break built
    // meanwhile never misses a note that is already sounding.
    TrackNote(player->noteMap.keys, event.message);
    platform::midiOutShortMsg(output.handle, event.message);
    if (event.counts != 0) {
      playedTime.store(playedTime.load(std::memory_order_relaxed) + event.delay, std::memory_order_relaxed);
    }

    if (++output.eventIndex >= buffer.count) {
      output.eventIndex = 0;
      output.playIndex = (output.playIndex + 1) % kRingBuffers;
      buffersPlayed.store(buffersPlayed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      // Last read of this buffer was above: only now does it go back.
      std::atomic_ref<uint32_t>(buffer.full).store(0, std::memory_order_release);
      if (!IsFull(output.buffers[output.playIndex])) return;
    }

    output.dueTime += output.buffers[output.playIndex].events[output.eventIndex].delay;
    if (!IsDue(now, output.dueTime)) return;
  }
}

}  // namespace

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

  // The store of tickBusy before the load of timerHalt pairs with the host's
  // store of timerHalt before its load of tickBusy (StopTimer): either this
  // tick sees the halt, or the host waits until it is done.
  std::atomic_ref<uint32_t> busy(output.tickBusy);
  busy.store(1, std::memory_order_seq_cst);
  if (std::atomic_ref<uint32_t>(output.timerHalt).load(std::memory_order_seq_cst) == 0) SendDue(player, output);
  busy.store(0, std::memory_order_release);
}

}  // namespace wqmd
