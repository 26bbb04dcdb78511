// The ring of event buffers between a host thread that fills them and the
// timer thread that sends their events when they are due: the one ring of
// the player and of every device handle, with its send-due.
//
// Hand-over: a buffer's `full` is the only thing that passes it between the
// threads.  The host writes events and count, then stores full = 1 with
// release (RingHandOver); the timer loads full with acquire before it reads
// the buffer, and stores full = 0 with release after its last read.
// playIndex, eventIndex and dueTime are the timer's while it plays and the
// host's only while no tick can run; the host publishes them with the
// release that hands the first buffer over (or with the store that lets the
// ticks play again).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/midi_event.h"

namespace wqmd {

struct RingBuffer {
  std::atomic<uint32_t> full;  // 1: the timer side owns the buffer
  MidiEvent* events;
  uint32_t count;
  uint32_t capacity;
};

struct EventRing {
  RingBuffer* buffers;
  uint32_t size;
  uint32_t playIndex;
  uint32_t eventIndex;
  uint32_t dueTime;  // timeGetTime at which event eventIndex of buffer playIndex is due
  // Written by the timer only; the host reads them.
  std::atomic<uint32_t> playedTime;     // ms of music sent
  std::atomic<uint32_t> buffersPlayed;  // buffers given back, released before their `full`
  // The host's only.
  uint32_t fillIndex;
  uint32_t buffersFilled;
};

inline uint32_t RingNextIndex(const EventRing& ring, uint32_t index) { return index + 1 >= ring.size ? 0 : index + 1; }

inline bool RingBufferFull(const RingBuffer& buffer) { return buffer.full.load(std::memory_order_acquire) != 0; }

// Host side: the buffer to fill next, null while the timer still owns it.
inline RingBuffer* RingFreeBuffer(EventRing& ring) {
  RingBuffer& buffer = ring.buffers[ring.fillIndex];
  return RingBufferFull(buffer) ? nullptr : &buffer;
}

// Host side: hands the buffer RingFreeBuffer gave, with its events and
// count written, to the timer.
void RingHandOver(EventRing& ring);

// Only while no tick can run: every buffer the host's, nothing pending.
void RingEmpty(EventRing& ring);
// RingEmpty, the counters cleared and the first event due at dueTime.
void RingRestart(EventRing& ring, uint32_t dueTime);

enum class SendOutcome {
  Empty,    // the buffer to play was not handed over: nothing sent
  Waiting,  // the next event is due in waitMs
  RanDry,   // a buffer was played to its end and the next is not handed over
};

struct SendResult {
  SendOutcome outcome;
  uint32_t waitMs;
};

// Timer side: sends every event due at `now` or within earlyMs of it, each
// through send(message) before its time is counted as played, and gives
// every buffer played to its end back.  Wrap-safe across the wrap of the
// millisecond counter.  Allocates nothing, takes no lock, waits for nothing.
template <typename Send>
SendResult RingSendDue(EventRing& ring, uint32_t now, uint32_t earlyMs, Send&& send) {
  RingBuffer* buffer = &ring.buffers[ring.playIndex];
  if (!RingBufferFull(*buffer)) return {SendOutcome::Empty, 0};
  for (;;) {
    if (static_cast<int32_t>(now - ring.dueTime) < -static_cast<int32_t>(earlyMs)) {
      return {SendOutcome::Waiting, ring.dueTime - now};
    }
    const MidiEvent& event = buffer->events[ring.eventIndex];
    send(event.message);
    if (event.counts != 0) {
      ring.playedTime.store(ring.playedTime.load(std::memory_order_relaxed) + event.delay, std::memory_order_relaxed);
    }
    if (++ring.eventIndex >= buffer->count) {
      ring.eventIndex = 0;
      ring.playIndex = RingNextIndex(ring, ring.playIndex);
      ring.buffersPlayed.store(ring.buffersPlayed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      // The last read of this buffer was above: only now does it go back.
      buffer->full.store(0, std::memory_order_release);
      buffer = &ring.buffers[ring.playIndex];
      if (!RingBufferFull(*buffer)) return {SendOutcome::RanDry, 0};
    }
    ring.dueTime += buffer->events[ring.eventIndex].delay;
  }
}

}  // namespace wqmd
