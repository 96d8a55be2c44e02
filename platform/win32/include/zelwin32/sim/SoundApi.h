// The wave API (winmm) of the simulated machine and the multimedia file check, with the names,
// types, constants and 64-bit layouts of the real ones. Included through zelwin32/sim/Api.h.
//
// Any thread may call these. Finished buffers come back on a thread of the machine's own, never
// on the caller's. While the machine owns a queued header (from waveOutWrite or waveInAddBuffer
// until it is marked done), it writes `dwBytesRecorded` and then `dwFlags` with a release store
// through std::atomic_ref; a caller that looks at the flags of a header not yet given back reads
// them with an acquire load. The machine never touches `dwUser`. At every tick of its clock it
// reads every buffer it holds, paused or not, so that memory freed while still queued is found
// (by the address sanitizer) at once.
#pragma once

#include <cstddef>

#include "zelwin32/sim/Export.h"

// Results.
using MMRESULT = UINT;
using MMVERSION = UINT;

#define MMSYSERR_BASE 0u
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_NOTENABLED 3u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_BADERRNUM 9u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define MMSYSERR_HANDLEBUSY 12u
#define MMSYSERR_INVALIDALIAS 13u
#define MMSYSERR_BADDB 14u
#define MMSYSERR_KEYNOTFOUND 15u
#define MMSYSERR_READERROR 16u
#define MMSYSERR_WRITEERROR 17u
#define MMSYSERR_DELETEERROR 18u
#define MMSYSERR_VALNOTFOUND 19u
#define MMSYSERR_NODRIVERCB 20u
#define MMSYSERR_MOREDATA 21u
#define MMSYSERR_LASTERROR 21u

#define WAVERR_BASE 32u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u
#define WAVERR_SYNC 35u
#define WAVERR_LASTERROR 35u

// Handles.
struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEIN = HWAVEIN*;
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;
struct HMMIO__;
using HMMIO = HMMIO__*;
using HTASK = HANDLE;

// Device numbers and open flags.
#define WAVE_MAPPER (static_cast<UINT>(-1))
#define MAXPNAMELEN 32

#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_TASK 0x00020000u
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_EVENT 0x00050000u

#define WAVE_FORMAT_QUERY 0x0001u
#define WAVE_ALLOWSYNC 0x0002u
#define WAVE_MAPPED 0x0004u
#define WAVE_FORMAT_DIRECT 0x0008u

// Messages of the callback.
#define MM_WOM_OPEN 0x3BBu
#define MM_WOM_CLOSE 0x3BCu
#define MM_WOM_DONE 0x3BDu
#define MM_WIM_OPEN 0x3BEu
#define MM_WIM_CLOSE 0x3BFu
#define MM_WIM_DATA 0x3C0u
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE
#define WIM_OPEN MM_WIM_OPEN
#define WIM_CLOSE MM_WIM_CLOSE
#define WIM_DATA MM_WIM_DATA

// Header flags.
#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

// The standard formats of the capabilities: rate (1 = 11025, 2 = 22050, 4 = 44100, 48, 96 kHz),
// mono or stereo, 8 or 16 bits.
#define WAVE_INVALIDFORMAT 0x00000000u
#define WAVE_FORMAT_1M08 0x00000001u
#define WAVE_FORMAT_1S08 0x00000002u
#define WAVE_FORMAT_1M16 0x00000004u
#define WAVE_FORMAT_1S16 0x00000008u
#define WAVE_FORMAT_2M08 0x00000010u
#define WAVE_FORMAT_2S08 0x00000020u
#define WAVE_FORMAT_2M16 0x00000040u
#define WAVE_FORMAT_2S16 0x00000080u
#define WAVE_FORMAT_4M08 0x00000100u
#define WAVE_FORMAT_4S08 0x00000200u
#define WAVE_FORMAT_4M16 0x00000400u
#define WAVE_FORMAT_4S16 0x00000800u
#define WAVE_FORMAT_44M08 0x00000100u
#define WAVE_FORMAT_44S08 0x00000200u
#define WAVE_FORMAT_44M16 0x00000400u
#define WAVE_FORMAT_44S16 0x00000800u
#define WAVE_FORMAT_48M08 0x00001000u
#define WAVE_FORMAT_48S08 0x00002000u
#define WAVE_FORMAT_48M16 0x00004000u
#define WAVE_FORMAT_48S16 0x00008000u
#define WAVE_FORMAT_96M08 0x00010000u
#define WAVE_FORMAT_96S08 0x00020000u
#define WAVE_FORMAT_96M16 0x00040000u
#define WAVE_FORMAT_96S16 0x00080000u

// What an output device supports besides playing.
#define WAVECAPS_PITCH 0x0001u
#define WAVECAPS_PLAYBACKRATE 0x0002u
#define WAVECAPS_VOLUME 0x0004u
#define WAVECAPS_LRVOLUME 0x0008u
#define WAVECAPS_SYNC 0x0010u
#define WAVECAPS_SAMPLEACCURATE 0x0020u

// Format tags.
#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Driver messages of waveOutMessage and waveInMessage.
#define DRV_RESERVED 0x0800u
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#define DRV_QUERYFUNCTIONINSTANCEID (DRV_RESERVED + 17)
#define DRV_QUERYFUNCTIONINSTANCEIDSIZE (DRV_RESERVED + 18)
#define DRVM_MAPPER 0x2000u
#define DRVM_MAPPER_PREFERRED_GET (DRVM_MAPPER + 21)
#define DRVM_MAPPER_PREFERRED_FLAGS_PREFERREDONLY 0x00000001u

// Multimedia files: only the existence check is served.
#define MMIO_READ 0x00000000u
#define MMIO_EXIST 0x00004000u

using FOURCC = DWORD;
using HPSTR = char*;
using LPMMIOPROC = LRESULT(CALLBACK*)(LPSTR message, UINT code, LPARAM param1, LPARAM param2);

// The wave structures are byte-packed, as on Windows.
#pragma pack(push, 1)

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

struct WAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
using LPWAVEOUTCAPSW = WAVEOUTCAPSW*;

struct WAVEINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
using LPWAVEINCAPSW = WAVEINCAPSW*;

struct MMIOINFO {
    DWORD dwFlags;
    FOURCC fccIOProc;
    LPMMIOPROC pIOProc;
    UINT wErrorRet;
    HTASK htask;
    LONG cchBuffer;
    HPSTR pchBuffer;
    HPSTR pchNext;
    HPSTR pchEndRead;
    HPSTR pchEndWrite;
    LONG lBufOffset;
    LONG lDiskOffset;
    DWORD adwInfo[3];
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18 && offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
              offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(WAVEHDR) == 48);
static_assert(offsetof(WAVEHDR, dwUser) == 16 && offsetof(WAVEHDR, dwFlags) == 24 && offsetof(WAVEHDR, lpNext) == 32 &&
              offsetof(WAVEHDR, reserved) == 40);
static_assert(sizeof(WAVEOUTCAPSW) == 84);
static_assert(offsetof(WAVEOUTCAPSW, szPname) == 8 && offsetof(WAVEOUTCAPSW, dwFormats) == 72 &&
              offsetof(WAVEOUTCAPSW, wChannels) == 76 && offsetof(WAVEOUTCAPSW, dwSupport) == 80);
static_assert(sizeof(WAVEINCAPSW) == 80);
static_assert(offsetof(WAVEINCAPSW, dwFormats) == 72 && offsetof(WAVEINCAPSW, wChannels) == 76);
static_assert(sizeof(MMIOINFO) == 100);
static_assert(offsetof(MMIOINFO, pIOProc) == 8 && offsetof(MMIOINFO, htask) == 20 &&
              offsetof(MMIOINFO, adwInfo) == 72 && offsetof(MMIOINFO, hmmio) == 92);

extern "C" {

// Devices of one direction are numbered 0..n-1 among those present, in the order they were
// added; an unplugged device's number goes, and those after it move down. `uDeviceID` may be a
// device number or WAVE_MAPPER (the preferred device). A handle of a device that has been
// unplugged answers MMSYSERR_NODRIVER to every call but its close and gives back no more
// buffers; its close succeeds even with buffers queued, which then stay the driver's.
ZELSIM_API UINT WINAPI waveOutGetNumDevs();
ZELSIM_API MMRESULT WINAPI waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc);
// CALLBACK_EVENT (dwCallback an event handle: set at open, for every finished buffer and at
// close), CALLBACK_THREAD (dwCallback a thread id: MM_WOM_OPEN, MM_WOM_DONE with the header in
// lParam, MM_WOM_CLOSE are posted; lost when the thread has no message queue) or CALLBACK_NULL.
// WAVE_FORMAT_QUERY checks the format and opens nothing (`phwo` may then be null).
ZELSIM_API MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                                       DWORD_PTR dwInstance, DWORD fdwOpen);
// WAVERR_STILLPLAYING while buffers are queued; nothing is closed then.
ZELSIM_API MMRESULT WINAPI waveOutClose(HWAVEOUT hwo);
ZELSIM_API MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
// WAVERR_STILLPLAYING while the header is queued.
ZELSIM_API MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
// WAVERR_UNPREPARED for a header that is not prepared; plays at once unless the device is paused.
ZELSIM_API MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
ZELSIM_API MMRESULT WINAPI waveOutPause(HWAVEOUT hwo);
ZELSIM_API MMRESULT WINAPI waveOutRestart(HWAVEOUT hwo);
// Gives back every queued buffer at once, marked done.
ZELSIM_API MMRESULT WINAPI waveOutReset(HWAVEOUT hwo);
// `hwo` is a handle or a device number cast to a handle (WAVE_MAPPER for the mapper).
ZELSIM_API MMRESULT WINAPI waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2);

ZELSIM_API UINT WINAPI waveInGetNumDevs();
ZELSIM_API MMRESULT WINAPI waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic);
// As waveOutOpen, with MM_WIM_OPEN, MM_WIM_DATA and MM_WIM_CLOSE.
ZELSIM_API MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                                      DWORD_PTR dwInstance, DWORD fdwOpen);
ZELSIM_API MMRESULT WINAPI waveInClose(HWAVEIN hwi);
ZELSIM_API MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
ZELSIM_API MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
ZELSIM_API MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
ZELSIM_API MMRESULT WINAPI waveInStart(HWAVEIN hwi);
// Stops recording; the buffer being filled comes back with what it holds, empty ones stay queued.
ZELSIM_API MMRESULT WINAPI waveInStop(HWAVEIN hwi);
// Stops recording and gives back every queued buffer, each with `dwBytesRecorded` of what it
// holds (possibly 0).
ZELSIM_API MMRESULT WINAPI waveInReset(HWAVEIN hwi);
ZELSIM_API MMRESULT WINAPI waveInMessage(HWAVEIN hwi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2);

// Only MMIO_EXIST is served: a non-null answer when the file exists, null otherwise. The
// system directory's dsound.dll exists exactly while the machine has DirectSound installed.
ZELSIM_API HMMIO WINAPI mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen);

}  // extern "C"
