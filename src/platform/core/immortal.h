// An object built on first use and never destroyed: the back ends, their
// threads and logs are still reached by the unload handling after static
// destructors have run.
#pragma once

#include <new>

namespace wqmd::platform {

template <typename T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T();
  return *object;
}

}  // namespace wqmd::platform
