// Engine start-up and shut-down: one reference-counted engine record, built
// step by step and unwound in reverse when a step fails.
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "engine/engine.h"
#include "frame/memory.h"
#include "frame/settings.h"
#include "player/feeder.h"
#include "player/play_control.h"
#include "store/stream_table.h"
#include "wqmd.h"

namespace wqmd {

static_assert(std::is_trivially_copyable_v<EngineContext>, "the engine record is zero-filled and never constructed");

EngineContext* engine = nullptr;
uint32_t startupFailure = 0;

namespace {

// Releases whatever a failed start-up had built, then the record itself.
uint32_t UnwindStartUp(uint32_t status) {
  if (engine->work.data != nullptr) {
    TrackedFree(&engine->allocTable, engine->work.data);
    engine->work = WorkBuffer{};
  }
  StreamTableRelease(&engine->streams);
  PlayerTerm(&engine->player);
  AllocTableRelease(&engine->allocTable);
  SystemFree(engine);
  engine = nullptr;
  return status;
}

}  // namespace

uint32_t EngineStartUp() {
  if (engine != nullptr) {
    ++engine->refCount;
    return WQMD_OK;
  }
  if (startupFailure != 0) return WQMD_ERR_STARTUP_FAILED;

  engine = static_cast<EngineContext*>(SystemAlloc(sizeof(EngineContext)));
  if (engine == nullptr) {
    // Without even the engine record this process never gets an engine.
    startupFailure = WQMD_ERR_NO_MEMORY;
    return WQMD_ERR_NO_MEMORY;
  }
  std::memset(static_cast<void*>(engine), 0, sizeof(EngineContext));

  uint32_t status = AllocTableInit(&engine->allocTable);
  if (status != WQMD_OK) return UnwindStartUp(status);
  status = PlayerInit(&engine->player, &engine->streams, &engine->settings);
  if (status != WQMD_OK) return UnwindStartUp(status);
  status = StreamTableInit(&engine->streams, &engine->allocTable);
  if (status != WQMD_OK) return UnwindStartUp(status);

  engine->work.size = kWorkBufferSize;
  engine->work.data = static_cast<uint8_t*>(TrackedAlloc(&engine->allocTable, kWorkBufferSize));
  if (engine->work.data == nullptr) return UnwindStartUp(WQMD_ERR_NO_MEMORY);

  engine->settings.MaxBacklog = kDefaultMaxBacklog;
  engine->settings.OriginalBacklog = kDefaultOriginalBacklog;
  engine->settings.BreakBacklog = kDefaultBreakBacklog;
  engine->refCount = 1;
  return WQMD_OK;
}

uint32_t EngineShutDown() {
  if (engine == nullptr) return WQMD_OK;
  if (--engine->refCount != 0) return WQMD_OK;

  engine->player.deviceHolder = 0;
  PlayerTerm(&engine->player);  // stops the timer before anything below is freed
  StreamTableRelease(&engine->streams);
  AllocTableRelease(&engine->allocTable);
  // The player keeps its output only while a timer that could not be killed
  // may still fire with this record as its user value: then the record stays
  // too, for good.
  if (engine->player.output == nullptr) SystemFree(engine);
  engine = nullptr;
  return WQMD_OK;
}

void EngineHeartbeat() {
  if (engine != nullptr) PlayerHeartbeat(&engine->player);
}

namespace {

// A load whose start-up has not run yet (see DeferProcessAttach).
std::atomic<bool> loadPending{false};

std::mutex& PendingLoadLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void ProcessAttach() {
  EngineStartUp();
  if (engine != nullptr) LoadProfileSettings(&engine->settings);
  // Only now: an entry point that sees no pending load finds the engine.
  loadPending.store(false, std::memory_order_release);
}

void DeferProcessAttach() { loadPending.store(true, std::memory_order_release); }

void CompletePendingLoad() {
  if (!loadPending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(PendingLoadLock());
  // Another thread may have run it while this one waited.
  if (loadPending.load(std::memory_order_acquire)) ProcessAttach();
}

void ProcessDetach() {
  // A load that nothing used never started anything.
  if (loadPending.exchange(false, std::memory_order_acq_rel)) return;
  EngineShutDown();
}

}  // namespace wqmd
