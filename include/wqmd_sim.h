/*
 * The simulated platform of libwqmd: a virtual millisecond clock, scripted
 * MIDI devices, fault injection and a journal of every platform call.  Host
 * programs use it to test their integration without a MIDI device.  It is
 * deterministic and single-threaded: timer callbacks run on the thread that
 * calls WqSimAdvance.
 */
#ifndef WQMD_SIM_H
#define WQMD_SIM_H

#include <stdint.h>
#include "wqmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* operations, for WqSimFail and the journal */
enum {
  WQSIM_MIDI_GETNUMDEVS = 1, WQSIM_MIDI_GETDEVCAPS, WQSIM_MIDI_OPEN, WQSIM_MIDI_SHORTMSG,
  WQSIM_MIDI_RESET, WQSIM_MIDI_CLOSE, WQSIM_MIDI_GETVOLUME, WQSIM_MIDI_SETVOLUME,
  WQSIM_TIME_GETDEVCAPS, WQSIM_TIME_BEGINPERIOD, WQSIM_TIME_ENDPERIOD,
  WQSIM_TIME_SETEVENT, WQSIM_TIME_KILLEVENT, WQSIM_TIMER_FIRE,
  WQSIM_SYSTEM_ALLOC, WQSIM_SYSTEM_FREE, WQSIM_PROFILE_READ
};
typedef struct WqSimCall { uint32_t time, op, arg0, arg1, arg2, result; } WqSimCall;

WQMD_EXPORT void     WqSimActivate(void);     /* route the platform layer to the simulation and reset it to defaults */
WQMD_EXPORT void     WqSimDeactivate(void);   /* back to the system back end */
WQMD_EXPORT void     WqSimProcessAttach(void);/* a fresh load of the library: tear down any engine, clear process-wide
                                                 start-up failure, then run the load handling (start-up, profile settings) */
WQMD_EXPORT void     WqSimProcessDetach(void);/* the unload notification: one WqMDShutDown */

WQMD_EXPORT void     WqSimSetClock(uint32_t ms);           /* virtual timeGetTime value; scheduled timer events
                                                              keep the time they still have to wait */
WQMD_EXPORT uint32_t WqSimClock(void);
WQMD_EXPORT void     WqSimAdvance(uint32_t ms);            /* one millisecond at a time; after each step the due
                                                              timer events run, by due time, then creation */

/* deviceSupport: count support flags, one per device; NULL gives every device mapperSupport */
WQMD_EXPORT void     WqSimSetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t *deviceSupport);
WQMD_EXPORT void     WqSimSetCapsFailure(uint32_t deviceId, uint32_t fails);  /* 0xFFFFFFFF = the mapper; non-zero: every
                                                                               capability query of that id fails until set to 0 */
WQMD_EXPORT void     WqSimSetTimerMinPeriod(uint32_t ms);
WQMD_EXPORT void     WqSimSetVolumeValue(uint32_t deviceId, uint32_t value);
WQMD_EXPORT uint32_t WqSimVolumeValue(uint32_t deviceId);
WQMD_EXPORT void     WqSimSetProfileString(const char *section, const char *key, const char *value); /* NULL removes */

WQMD_EXPORT void     WqSimFail(uint32_t op, uint32_t count, uint32_t status);  /* the next count calls of op fail; replaces the
                                                                               earlier setting for op, so count 0 clears it */
WQMD_EXPORT void     WqSimFailAlloc(uint32_t skip, uint32_t count);            /* after skip good allocations, count fail */
WQMD_EXPORT void     WqSimFailAllocSize(uint32_t size, uint32_t count);        /* the next count allocations of that size fail */
WQMD_EXPORT uint32_t WqSimLiveAllocations(void);                               /* blocks from SystemAlloc not yet freed */
WQMD_EXPORT uint32_t WqSimOpenOutputs(void);                                   /* MIDI outputs open now */
WQMD_EXPORT uint32_t WqSimActiveTimers(void);                                  /* timer events scheduled now */
WQMD_EXPORT int32_t  WqSimPeriodBalance(void);                                 /* timeBeginPeriod minus timeEndPeriod */

WQMD_EXPORT uint32_t WqSimCallCount(void);
WQMD_EXPORT uint32_t WqSimCalls(uint32_t first, WqSimCall *out, uint32_t max); /* copies journal entries from first on */
WQMD_EXPORT void     WqSimClearCalls(void);

/* ---- The system back end under test: the recording sink (WQMD_MIDI_OUT=record)
 * and the real timer, for timing tests and benchmarks.  Where the system has
 * neither (Windows), the counts are 0. ---- */

typedef struct WqSimRecordedMessage {
  uint64_t monotonicNs;  /* CLOCK_MONOTONIC when the sink received it */
  uint32_t timeMs;       /* timeGetTime of the same moment */
  uint32_t message;      /* the short message; 0 for a reset */
  uint32_t kind;         /* 0 a message, 1 a reset */
  uint32_t reserved;
} WqSimRecordedMessage;

WQMD_EXPORT uint32_t WqSimRecordedCount(void);                                 /* entries since the last clear */
WQMD_EXPORT uint32_t WqSimRecordedMessages(uint32_t first, WqSimRecordedMessage *out, uint32_t max); /* copies from first on */
WQMD_EXPORT uint64_t WqSimRecordedDropped(void);                               /* lost since the last clear: the log was full */
WQMD_EXPORT void     WqSimRecordingClear(void);                                /* only while nothing sends */
WQMD_EXPORT uint32_t WqSimTimerEventsMade(void);                               /* timer events the system back end has made */

#ifdef __cplusplus
}
#endif

#endif /* WQMD_SIM_H */
