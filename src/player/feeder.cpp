// The feeder: the host-thread side of the ring.  Each heartbeat it waits
// for the pre-roll, fills free buffers with batches from the reader, puts
// breaks in where the stored data runs out, lets the ring drain at the end
// and keeps the stream's report up to date.

#include "player/feeder.h"

#include <atomic>
#include <cstring>

#include "format/channel_cache.h"
#include "frame/saturating.h"
#include "frame/settings.h"
#include "player/output.h"
#include "player/player.h"
#include "store/reader.h"
#include "store/stream_table.h"
#include "wqmd.h"

namespace wqmd {

namespace {

constexpr uint32_t kBreakMessage = 0x00000090;  // note-on key 0 velocity 0: silences nothing, carries the pause


const StreamRecord& PlayedStream(const Player* player) { return player->streams->records[player->state.streamIndex]; }

void Report(Player* player, uint32_t state, uint32_t reason, uint32_t position) {
  StreamSetReport(player->streams, player->state.streamIndex, state, reason, position);
}

// After a batch and at a heartbeat: playing at the current position while
// the output is open, ended by itself once it is found closed.
void ReportProgress(Player* player) {
  uint32_t open = 0;
  uint32_t played = 0;
  GetOutputPosition(player, &open, &played);
  if (open != 0) {
    Report(player, WQMD_STATE_PLAYING, WQMD_REASON_NONE, player->state.offsetBase + played);
  } else {
    Report(player, WQMD_STATE_STOPPED, WQMD_REASON_END, 0);
  }
}

bool BreakRestPending(const BreakRest& rest) {
  if (rest.pausePending != 0) return true;
  for (uint16_t keys : rest.notes.keys) {
    if (keys != 0) return true;
  }
  return false;
}

void DropBreakRest(PlayerOutput* output) { std::memset(&output->breakRest, 0, sizeof output->breakRest); }

}  // namespace

void ResetPlayerState(Player* player) {
  PlayerState& state = player->state;
  state.playing = 0;
  state.streamId = 0;
  state.streamIndex = 0;
  state.offsetBase = 0;
  state.activeOriginalBacklog = player->settings->OriginalBacklog;
}

uint32_t WriteBreakRest(Player* player, MidiEvent* place, uint32_t room) {
  BreakRest& rest = player->output->breakRest;
  uint32_t count = 0;
  for (uint32_t key = 0; key < 128; ++key) {
    uint16_t& keys = rest.notes.keys[key];
    for (uint32_t channel = 0; channel < 16 && keys != 0; ++channel) {
      const uint16_t bit = static_cast<uint16_t>(1u << channel);
      if ((keys & bit) == 0) continue;
      if (count == room) return count;
      place[count++] = MidiEvent{0, 0, 0x90u | channel | (key << 8)};
      keys = static_cast<uint16_t>(keys & ~bit);
    }
  }
  if (rest.pausePending != 0) {
    if (count == room) return count;
    place[count++] = MidiEvent{rest.pauseDelay, 0, kBreakMessage};
    rest.pausePending = 0;
  }
  return count;
}

void MakeBreak(Player* player, const MidiEvent* unsent, uint32_t unsentCount, MidiEvent* place, uint32_t room,
               uint32_t* countOut, uint32_t* durationOut) {
  // The notes sounding now, and those that the events not yet sent will
  // have switched on by the time the break plays: the buffers handed over
  // (queuedNotes) and the events ahead of the break in its own buffer.  The
  // timer clears their bits in its map when it sends the notes-off.
  PlayerOutput* output = player->output;
  BreakRest& rest = output->breakRest;
  for (uint32_t key = 0; key < 128; ++key) {
    rest.notes.keys[key] = static_cast<uint16_t>(player->noteMap.Channels(key) | output->queuedNotes.keys[key]);
  }
  for (uint32_t i = 0; i < unsentCount; ++i) rest.notes.Track(platform::ShortMessage::Unpack(unsent[i].message));
  bool anyNote = false;
  for (uint16_t keys : rest.notes.keys) anyNote = anyNote || keys != 0;
  rest.pauseDelay = anyNote ? kBreakPauseAfterNotes : kBreakPauseSilent;
  rest.pausePending = 1;
  *countOut = WriteBreakRest(player, place, room);
  *durationOut = rest.pauseDelay;
}

uint32_t NextBatch(Player* player, MidiEvent* place, uint32_t unsentBefore, uint32_t room, uint32_t* countOut,
                   BatchOutcome* outcomeOut, uint32_t* durationOut) {
  const MidiEvent* unsent = place - unsentBefore;
  PlayerState& state = player->state;
  *countOut = 0;
  *durationOut = 0;
  if (state.initialised == 0 || state.playing == 0) {
    // Nothing to send: the caller feeds no further.
    *outcomeOut = BatchOutcome::Break;
    return WQMD_ERR_NOT_PLAYING;
  }

  uint32_t status = WQMD_OK;
  const StreamRecord& stream = PlayedStream(player);
  if (stream.eofMark == 0 && stream.storedMs < state.activeOriginalBacklog) {
    MakeBreak(player, unsent, unsentBefore, place, room, countOut, durationOut);
    *outcomeOut = BatchOutcome::Break;
  } else {
    uint32_t count = 0;
    uint32_t duration = 0;
    for (;;) {
      MidiEvent event{};
      const uint32_t read = ReaderNextEvent(player->streams, &player->reader, &event);
      if (read == WQMD_OK) {
        place[count++] = event;
        duration = AddSaturating(duration, event.delay);
        if (duration > kBatchMs || count == kBatchEvents || count == room) {
          *outcomeOut = BatchOutcome::More;
          break;
        }
      } else if (read == WQMD_ST_END_OF_STREAM) {
        *outcomeOut = BatchOutcome::End;
        break;
      } else if (read == WQMD_ST_NO_DATA) {
        if (count == 0) {
          MakeBreak(player, unsent, unsentBefore, place, room, &count, &duration);
          *outcomeOut = BatchOutcome::Break;
        } else {
          *outcomeOut = BatchOutcome::DataOut;
        }
        break;
      } else {
        // The stream cannot be read on: the events read before the failure
        // still play, followed by a break so that nothing is left sounding,
        // and the play ends there.
        uint32_t breakCount = 0;
        MakeBreak(player, unsent, unsentBefore + count, place + count, room - count, &breakCount, &duration);
        count += breakCount;
        *outcomeOut = BatchOutcome::Break;
        status = read;
        break;
      }
    }
    *countOut = count;
    *durationOut = duration;
  }

  ReportProgress(player);
  return status;
}

uint32_t FillBuffer(Player* player, EventBuffer* buffer) {
  PlayerOutput* output = player->output;
  // The rest of a break that did not fit comes first, alone: the buffer
  // after it begins with a new attempt to read.
  if (player->state.playing != 0 && BreakRestPending(output->breakRest)) {
    buffer->count = WriteBreakRest(player, buffer->events, kBufferEvents);
    return WQMD_OK;
  }

  uint32_t n = 0;
  uint32_t t = 0;
  while (t < kBufferFillMs) {
    uint32_t count = 0;
    uint32_t duration = 0;
    BatchOutcome outcome = BatchOutcome::More;
    const uint32_t status = NextBatch(player, buffer->events + n, n, kBufferEvents - n, &count, &outcome, &duration);
    if (status != WQMD_OK) {
      // The last batch: what it kept goes out, and no rest follows it.
      DropBreakRest(output);
      buffer->count = n + count;
      return status;
    }
    switch (outcome) {
      case BatchOutcome::End:
        buffer->count = n + count;
        return WQMD_ST_END_OF_STREAM;
      case BatchOutcome::Break:
        if (n != 0) {
          // The music collected so far goes out first; the break is made
          // again, from the notes sounding then, if the data is still missing.
          DropBreakRest(output);
          buffer->count = n;
        } else {
          buffer->count = count;
        }
        return WQMD_OK;
      case BatchOutcome::DataOut:
        buffer->count = n + count;
        return WQMD_OK;
      case BatchOutcome::More:
        n += count;
        t = AddSaturating(t, duration);
        break;
    }
    if (n >= kBufferFillEvents) break;
  }
  buffer->count = n;
  return WQMD_OK;
}

void FillRing(Player* player) {
  PlayerOutput* output = player->output;
  if (output == nullptr) return;
  EventRing& ring = output->ring;
  // No buffer of this play has gone to the timer yet, so the timer does not
  // read dueTime: the first event is due at the first tick after this fill.
  if (ring.buffersFilled == 0) ring.dueTime = platform::timeGetTime();

  do {
    if (ring.buffersFilled - ring.buffersPlayed.load(std::memory_order_acquire) >= kRingBuffers) break;
    EventBuffer* buffer = RingFreeBuffer(ring);
    if (buffer == nullptr) break;

    const uint32_t status = FillBuffer(player, buffer);
    if (status != WQMD_OK) output->endOfData = 1;
    if (buffer->count == 0) break;  // nothing to hand over; try again at the next heartbeat
    for (uint32_t i = 0; i < buffer->count; ++i) {
      output->queuedNotes.Track(platform::ShortMessage::Unpack(buffer->events[i].message));
    }
    RingHandOver(ring);
  } while (output->endOfData == 0);
}

uint32_t CheckPreroll(Player* player, uint32_t* flag) {
  const PlayerState& state = player->state;
  if (state.initialised == 0 || state.playing == 0) return WQMD_ERR_NOT_PLAYING;
  const StreamRecord& stream = PlayedStream(player);
  *flag = (stream.eofMark != 0 || stream.storedMs >= state.activeOriginalBacklog) ? 0 : 1;
  return WQMD_OK;
}

uint32_t FeedStep(Player* player) {
  PlayerOutput* output = player->output;
  if (output == nullptr || output->ready == 0) return WQMD_ERR_NOT_STARTED;
  if (output->open == 0) return WQMD_OK;

  if (output->prerollWait != 0) {
    CheckPreroll(player, &output->prerollWait);
    if (output->prerollWait != 0) return WQMD_OK;
  }
  if (output->endOfData == 0) {
    FillRing(player);
    return WQMD_OK;
  }

  // Draining: close once the last buffer has played, unless a stream holds
  // the output open.
  for (EventBuffer& buffer : output->buffers) {
    if (RingBufferFull(buffer)) return WQMD_OK;
  }
  if (player->deviceHolder != 0) return WQMD_OK;
  CloseOutput(player);
  return WQMD_OK;
}

void PlayerHeartbeat(Player* player) {
  PlayerState& state = player->state;
  if (state.outputAvailable == 0) return;
  FeedStep(player);
  if (state.playing == 0 || state.outputInUse == 0) return;

  uint32_t open = 0;
  uint32_t played = 0;
  GetOutputPosition(player, &open, &played);
  if (open != 0) {
    Report(player, WQMD_STATE_PLAYING, WQMD_REASON_NONE, state.offsetBase + played);
    return;
  }
  Report(player, WQMD_STATE_STOPPED, WQMD_REASON_END, 0);
  state.playing = 0;
  StopPlayback(player);
}

uint32_t StartPlayback(Player* player, uint32_t streamId, uint32_t startMs) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_ERR_NOT_STARTED;
  if (state.outputAvailable == 0) return WQMD_ERR_NO_OUTPUT;

  StopPlayback(player);

  const int32_t index = StreamFind(player->streams, streamId);
  if (index < 0) return WQMD_ERR_NO_STREAM;

  ResetPlayerState(player);
  state.streamId = streamId;
  state.streamIndex = static_cast<uint32_t>(index);
  state.playing = 1;

  const uint32_t openStatus = ReaderOpen(player->streams, streamId, &player->reader);
  if (openStatus != WQMD_OK) {
    ResetPlayerState(player);
    return openStatus;
  }
  player->readerOpen = 1;

  if (startMs != 0) {
    // Every event before the offset is decoded and dropped, the one that
    // reaches or passes it too; the channel state at that point is then
    // replayed so that the play starts with the right programs and controls.
    while (state.offsetBase < startMs) {
      MidiEvent event{};
      const uint32_t status = ReaderNextEvent(player->streams, &player->reader, &event);
      if (status != WQMD_OK) {
        ResetPlayerState(player);
        ReaderClose(player->streams, &player->reader);
        player->readerOpen = 0;
        return status;
      }
      state.offsetBase = AddSaturating(state.offsetBase, event.delay);
    }
    StartReplay(&player->reader.decoder);
  }

  const uint32_t outputStatus = StartOutput(player);
  if (outputStatus != WQMD_OK) {
    ReaderClose(player->streams, &player->reader);
    player->readerOpen = 0;
    ResetPlayerState(player);
    return outputStatus;
  }
  state.outputInUse = 1;
  Report(player, WQMD_STATE_PLAYING, WQMD_REASON_NONE, state.offsetBase);
  return WQMD_OK;
}

uint32_t StopPlayback(Player* player) {
  PlayerState& state = player->state;
  if (state.initialised == 0) return WQMD_ERR_NOT_STARTED;

  if (state.playing != 0) {
    uint32_t open = 0;
    uint32_t played = 0;
    GetOutputPosition(player, &open, &played);
    Report(player, WQMD_STATE_STOPPED, WQMD_REASON_TERMINATED, state.offsetBase + played);
  }
  if (state.outputInUse != 0) {
    if (player->deviceHolder == 0) state.outputInUse = 0;
    if (state.outputAvailable != 0) {
      if (player->deviceHolder == 0) {
        CloseOutput(player);
      } else {
        ResetOutput(player);
      }
    }
  }
  if (player->readerOpen != 0) {
    ReaderClose(player->streams, &player->reader);
    player->readerOpen = 0;
  }
  ResetPlayerState(player);
  return WQMD_OK;
}

}  // namespace wqmd
