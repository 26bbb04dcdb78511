// The DLL's process notifications on Windows: the load has the engine start
// and apply the profile at its first use, the unload shuts it down.
#include <windows.h>

#include "engine/engine.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Under the loader lock: the start-up (device scan, profile) waits
      // for the first entry point that needs it.
      wqmd::DeferProcessAttach();
      break;
    case DLL_PROCESS_DETACH:
      // At process exit (reserved set) the other threads, the system's timer
      // thread among them, are gone: waiting for a timer callback to end
      // could never return, and the system takes back the memory anyway.
      if (reserved == nullptr) wqmd::ProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
