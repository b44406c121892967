// The capture's results and their texts, numbered and worded as the original
// waveform interface reports them (trailing blanks and spelling included).
#pragma once

#include <cstdint>

namespace voice {

enum class WaveResult : std::uint32_t {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_ALLOCATED = 4,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_NOTSUPPORTED = 8,
    WAVERR_BADFORMAT = 32,
    WAVERR_STILLPLAYING = 33,
    WAVERR_UNPREPARED = 34,
    WAVERR_SYNC = 35,
};

namespace texts {
inline constexpr char kBadDeviceId[] = "Specified device identifier is out of range.";
inline constexpr char kAllocated[] = "Specified resource is already allocated.";
inline constexpr char kNoDriver[] = "No device driver is present. ";
inline constexpr char kNoMemory[] = "Unable to allocate or lock memory. ";
inline constexpr char kNotSupported[] =
    "Specified device is synchronous and does not support pausing. ";
inline constexpr char kBadFormat[] = "Attempted to open with an unsupported waveform-audio format.";
inline constexpr char kStillPlaying[] =
    "The buffer pointed to by the pwh parameter is still in the queue.";
inline constexpr char kUnprepared[] =
    "The buffer pointed to by the pwh parameter hasn't been prepared. ";
inline constexpr char kSync[] = "The device is synchronous but waveOutOpen was calledwithout using "
                                "the WAVE_ALLOWSYNC flag. ";
inline constexpr char kUnspecified[] = "Unspecified error";
} // namespace texts

// The text stored for a result; nullptr for MMSYSERR_NOERROR (the text then
// keeps what it held).
const char* WaveResultText(std::uint32_t result);

} // namespace voice
