// The one preamble of the exported functions that work on the engine: a
// load whose start-up the loader left pending runs first, then a library
// that is not started refuses.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "wqmd.h"

namespace wqmd::api {

// The engine once any pending load has run; null where none is started.
inline EngineContext* LoadedEngine() {
  CompletePendingLoad();
  return engine;
}

// WQMD_ERR_NOT_STARTED without an engine, otherwise what the operation on
// the engine answers.
template <typename Operation>
uint32_t WithEngine(Operation&& operation) {
  EngineContext* started = LoadedEngine();
  if (started == nullptr) return WQMD_ERR_NOT_STARTED;
  return operation(*started);
}

}  // namespace wqmd::api
