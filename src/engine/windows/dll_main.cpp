// The DLL's process notifications on Windows: the load starts the engine and
// applies the profile, the unload shuts it down.
#include <windows.h>

#include "engine/engine.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      wqmd::ProcessAttach();
      break;
    case DLL_PROCESS_DETACH:
      wqmd::ProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
