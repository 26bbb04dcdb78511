// Weak stand-in for the engine pointer of the frame; it goes once the
// frame's lifecycle lands.
#include "frame/engine.h"

namespace wqmd {

__attribute__((weak)) EngineContext* engine = nullptr;

}  // namespace wqmd
