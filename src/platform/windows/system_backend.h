// The winmm calls of the Windows back end whose timing matters, reachable
// so that the tests can stand in for the system and provoke the races:
// a timer event that fires before timeSetEvent returns, two threads
// opening outputs at once.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace wqmd::platform {

struct SystemCalls {
  decltype(&::timeSetEvent) timeSetEvent = &::timeSetEvent;
  decltype(&::timeKillEvent) timeKillEvent = &::timeKillEvent;
  decltype(&::midiOutOpen) midiOutOpen = &::midiOutOpen;
  decltype(&::midiOutClose) midiOutClose = &::midiOutClose;
};

// The calls the back end makes; the system's unless a test replaced them.
SystemCalls& WinmmCalls();

// What the system calls for every timer event of the back end.
void CALLBACK TimerTrampoline(UINT timerId, UINT message, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR);

}  // namespace wqmd::platform
