// Which notes an output has sounding, and the messages that silence them.
// An output tracks every message it sends; its reset releases exactly the
// notes that sound, then lifts the sustain pedal and sends all notes off on
// every channel, as a Windows reset does.
//
// The map is plain data (so that it may live in memory the engine allocates
// itself, zeroed) and is read and written through std::atomic_ref: the
// sending thread writes it while another may read or reset it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/core/short_message.h"

namespace wqmd::platform {

struct SoundingNotes {
  // Bit n of entry k is set while key k sounds on channel n.
  uint16_t keys[128];

  // A note-on with a velocity sets the channel's bit of the key, a note-off
  // or a note-on with velocity 0 clears it; other messages change nothing.
  void Track(ShortMessage message) {
    if (!message.StartsNote() && !message.EndsNote()) return;
    std::atomic_ref<uint16_t> entry(keys[message.data1]);
    const uint16_t bit = static_cast<uint16_t>(1u << message.Channel());
    // Read-modify-write, so that a reset on another thread that took the
    // entry meanwhile is never undone.
    if (message.StartsNote()) {
      entry.fetch_or(bit, std::memory_order_relaxed);
    } else {
      entry.fetch_and(static_cast<uint16_t>(~bit), std::memory_order_relaxed);
    }
  }

  // The channels key sounds on now.
  uint16_t Channels(uint32_t key) const {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(keys[key & 0x7F])).load(std::memory_order_relaxed);
  }

  void Clear() {
    for (uint16_t& key : keys) std::atomic_ref<uint16_t>(key).store(0, std::memory_order_relaxed);
  }

  // Hands send a note-off (velocity 0) for every note that sounds and
  // forgets them.  send takes the packed message and answers true when it
  // went out; answers whether every one did.
  template <typename Send>
  bool Release(Send&& send) {
    bool sent = true;
    for (uint32_t key = 0; key < 128; ++key) {
      uint16_t channels = std::atomic_ref<uint16_t>(keys[key]).exchange(0, std::memory_order_relaxed);
      for (uint32_t channel = 0; channels != 0; ++channel, channels >>= 1) {
        if ((channels & 1) != 0 && !send(ShortMessage::Pack(0x80 | channel, key, 0))) sent = false;
      }
    }
    return sent;
  }

  // Release, then sustain off and all notes off on every channel.
  template <typename Send>
  bool Reset(Send&& send) {
    bool sent = Release(send);
    for (uint32_t channel = 0; channel < 16; ++channel) {
      if (!send(ShortMessage::Pack(0xB0 | channel, kSustainController, 0))) sent = false;
      if (!send(ShortMessage::Pack(0xB0 | channel, kAllNotesOffController, 0))) sent = false;
    }
    return sent;
  }
};

}  // namespace wqmd::platform
