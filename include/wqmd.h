/*
 * wqmd: storage, real-time playback, measurement, decoding and conversion of
 * Kru MIDI streams.  This header is the whole public contract of libwqmd.
 */
#ifndef WQMD_H
#define WQMD_H

#include <stdint.h>

#if defined(_WIN32)
/* exported by plain name through the module definition file */
#  define WQMD_API __cdecl
#  define WQMD_EXPORT
#else
#  define WQMD_API
#  define WQMD_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records exchanged with the host (all fields little-endian uint32_t) ---- */

typedef struct WqMDMidiEvent   { uint32_t delay, counts, message; } WqMDMidiEvent;       /* 12 bytes */
typedef struct WqMDVolumeLevels { uint32_t left, right; } WqMDVolumeLevels;
typedef struct WqMDStreamReport { uint32_t state, position, storedMs, eofMark, reason, reserved; } WqMDStreamReport;
typedef struct WqMDPlayerStatus { uint32_t deviceAvailable, playing, streamId, position, duration; } WqMDPlayerStatus;
typedef struct WqMDRawOpenRecord { uint32_t size, startMs; } WqMDRawOpenRecord;
typedef struct WqMDDeviceConfig { uint32_t size, bufferCount, eventsPerBuffer; } WqMDDeviceConfig;
typedef struct WqMDDeviceCaps   { uint32_t size, present, channels, volume; } WqMDDeviceCaps;
typedef struct WqMDDeviceReport { uint32_t size, playing, playedTime, underrun; } WqMDDeviceReport;
typedef struct WqMDRawDecoder  *WqMDRawHandle;     /* opaque; also the Aux handle */
typedef struct WqMDDevice      *WqMDDeviceHandle;  /* opaque */

/* ---- Status codes.  0 is success; compare with 0 only.  Every status of
 * the library with its meaning: docs/statuses.md. ---- */

#define WQMD_OK                    ((uint32_t)0)
#define WQMD_ERR_OUTPUT_FULL       ((uint32_t)9893)   /* internal: SMF does not fit the output buffer */
#define WQMD_ERR_NO_MEMORY         ((uint32_t)9993)
#define WQMD_ERR_BAD_SIZE          ((uint32_t)18091)
#define WQMD_ST_BLOCK_END          ((uint32_t)18092)  /* internal */
#define WQMD_ST_MUSIC_END          ((uint32_t)18093)  /* internal */
#define WQMD_ST_NEED_BLOCK         ((uint32_t)18094)
#define WQMD_ERR_READER_NO_STREAM  ((uint32_t)18202)  /* internal */
#define WQMD_ERR_NO_STREAM         ((uint32_t)18206)
#define WQMD_ERR_CORRUPT           ((uint32_t)26279)
#define WQMD_ERR_BAD_EVENT         ((uint32_t)26280)  /* internal */
#define WQMD_ERR_BAD_COMPRESSION   ((uint32_t)26287)
#define WQMD_ERR_STARTUP_FAILED    ((uint32_t)26378)
#define WQMD_ERR_BAD_PARAM         ((uint32_t)26381)
#define WQMD_ERR_NOT_STARTED       ((uint32_t)30475)
#define WQMD_ERR_NULL_HANDLE       ((uint32_t)30476)
#define WQMD_ERR_OPEN_FAILED       ((uint32_t)30478)
#define WQMD_ERR_NOT_PLAYING       ((uint32_t)30481)
#define WQMD_ERR_NO_DEVICE         ((uint32_t)30483)
#define WQMD_ERR_NO_OUTPUT         ((uint32_t)30485)
#define WQMD_ERR_MM_FAILED         ((uint32_t)30487)
#define WQMD_ERR_RESET_FAILED      ((uint32_t)30488)
#define WQMD_ERR_TOO_MANY_STREAMS  ((uint32_t)30493)
#define WQMD_ERR_RECORD_TOO_BIG    ((uint32_t)30495)
#define WQMD_ERR_STREAM_FULL       ((uint32_t)30496)
#define WQMD_ERR_STREAM_ENDED      ((uint32_t)30497)
#define WQMD_ST_END_OF_STREAM      ((uint32_t)30498)
#define WQMD_ST_NO_DATA            ((uint32_t)30499)
#define WQMD_ERR_BUSY              ((uint32_t)30500)
#define WQMD_ERR_DEVICE_HELD       ((uint32_t)30501)
#define WQMD_ERR_DEVICE_OWNER      ((uint32_t)30502)

/* ---- Stream states and stop reasons (StreamReport.state / .reason) ---- */

#define WQMD_STATE_IDLE            ((uint32_t)0)
#define WQMD_STATE_PLAYING         ((uint32_t)1)
#define WQMD_STATE_STOPPED         ((uint32_t)2)
#define WQMD_REASON_NONE           ((uint32_t)0)
#define WQMD_REASON_END            ((uint32_t)1)
#define WQMD_REASON_TERMINATED     ((uint32_t)4)

/* ---- Kru record types ---- */

#define WQMD_REC_MUSIC             ((uint32_t)62)
#define WQMD_REC_END               ((uint32_t)11)
#define WQMD_REC_EMPTY             ((uint32_t)999)

/* ---- Lifecycle and settings ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDStartUp(void);
WQMD_EXPORT uint32_t WQMD_API WqMDShutDown(void);
WQMD_EXPORT void     WQMD_API WqMDHeartbeat(void);
WQMD_EXPORT uint32_t WQMD_API WqMDSet(const char *key, const char *value);

/* ---- Streams ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDOpen(uint32_t *idOut);
WQMD_EXPORT uint32_t WQMD_API WqMDClose(uint32_t id);
WQMD_EXPORT uint32_t WQMD_API WqMDSetPlayParameters(uint32_t id, const void *parameters, uint32_t size);
WQMD_EXPORT uint32_t WQMD_API WqMDSetEOFMark(uint32_t id);
WQMD_EXPORT uint32_t WQMD_API WqMDTerminatePlay(uint32_t id, uint32_t *positionOut);
WQMD_EXPORT uint32_t WQMD_API WqMDGetReport(uint32_t id, void *buffer, uint32_t size);
/* Stores the whole records among the bytes given (the 8-byte file header
 * first, on a stream's first bytes) and writes to *consumedOut how many
 * bytes it took; the host hands the rest in again, first, with its next
 * bytes.  On WQMD_OK that is every byte up to the end of the last whole
 * record.  On a failure it is the bytes before the failing record: the
 * header and every record before it, which stay stored (or passed over),
 * so that a host resending from there stores nothing twice.  0 when the
 * call fails before it looks at the bytes (no engine, no such stream), and
 * when a stream declared complete takes nothing. */
WQMD_EXPORT uint32_t WQMD_API WqMDInputStream(uint32_t id, const void *data, uint32_t size, uint32_t *consumedOut);
WQMD_EXPORT uint32_t WQMD_API WqMDInputSegment(uint32_t id, uint32_t type, const void *data, uint32_t size);

/* ---- Playback ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDStartPlay(uint32_t id, uint32_t startMs);
WQMD_EXPORT uint32_t WQMD_API WqMDStatus(void *buffer, uint32_t size);
WQMD_EXPORT uint32_t WQMD_API WqMDGetDevice(uint32_t id);
WQMD_EXPORT uint32_t WQMD_API WqMDReleaseDevice(uint32_t id);
WQMD_EXPORT uint32_t WQMD_API WqMDGetVolume(WqMDVolumeLevels *levels);
WQMD_EXPORT uint32_t WQMD_API WqMDSetVolume(const WqMDVolumeLevels *levels);

/* ---- Information and conversion ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDGetStreamInfo(const void *data, uint32_t length, uint32_t *durationOut);
/* The estimate is three times the stream size.  That is enough for plain
 * streams whose deltas stay below 0x10000000 ticks, not always for
 * compressed ones (a few dozen compressed bytes can expand to 7000 bytes of
 * events) nor for longer deltas (each 0x0FFFFFFF ticks of one takes 7 more
 * bytes): when WqMDKruToMid refuses with WQMD_ERR_NO_MEMORY for want of
 * room, grow the buffer and convert again.
 * The file holds every event of the stream: channel messages with their
 * standard data bytes as they are, a message beginning with F0 as a system
 * exclusive event (F0, length, data, F7), any other message as an escape
 * event (F7, length, its bytes), and a delta above 0x0FFFFFFF ticks as steps
 * of 0x0FFFFFFF ticks, each carried by an empty text event. */
WQMD_EXPORT uint32_t WQMD_API WqMDEstimateMidSize(uint32_t streamSize, uint32_t *sizeOut);
WQMD_EXPORT uint32_t WQMD_API WqMDKruToMid(const void *stream, uint32_t streamSize, void *output, uint32_t capacity, uint32_t *outputSize);

/* ---- Raw and Aux decoders (no engine needed) ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDRawOpen(WqMDRawHandle *handleOut, const WqMDRawOpenRecord *openRecord);
WQMD_EXPORT uint32_t WQMD_API WqMDRawDecode(WqMDRawHandle handle, const void *data, uint32_t length,
                                            WqMDMidiEvent *events, uint32_t maxEvents, uint32_t *countOut, uint32_t *consumedOut);
WQMD_EXPORT uint32_t WQMD_API WqMDRawClose(WqMDRawHandle handle);
WQMD_EXPORT uint32_t WQMD_API WqMDAuxOpen(WqMDRawHandle *handleOut);
WQMD_EXPORT uint32_t WQMD_API WqMDAuxDecode(WqMDRawHandle handle, const void *data, uint32_t length, uint32_t *timeOut, uint32_t *consumedOut);
WQMD_EXPORT uint32_t WQMD_API WqMDAuxClose(WqMDRawHandle handle);

/* ---- Direct device interface (no engine needed) ---- */

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetCaps(WqMDDeviceCaps *caps);            /* caps->size set by the host */
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceOpen(WqMDDeviceHandle *handleOut, const WqMDDeviceConfig *config);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceClose(WqMDDeviceHandle handle);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetVolume(WqMDDeviceHandle handle, WqMDVolumeLevels *levels);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceSetVolume(WqMDDeviceHandle handle, const WqMDVolumeLevels *levels);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceStartPlay(WqMDDeviceHandle handle);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceStopPlay(WqMDDeviceHandle handle, uint32_t *playedOut);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceInput(WqMDDeviceHandle handle, const WqMDMidiEvent *events, uint32_t count,
                                              uint32_t limitMs, uint32_t *takenOut);
WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetReport(WqMDDeviceHandle handle, WqMDDeviceReport *report);  /* report->size set by the host */

#ifdef __cplusplus
}
#endif

#endif /* WQMD_H */
