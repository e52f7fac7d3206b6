#pragma once

namespace vorel
{
// Where new material comes from. The values are the ones stored in states and project files.
enum class SourceMode
{
    liveInput = 0,
    fileImport = 1,
    virtualInstrument = 2
};

// How the cells of the matrix were made.
enum class CaptureMode
{
    live = 0,
    imported = 1,
    instrumentSampling = 3
};

// Whether takes are filed at the capture cursor inside the record range.
enum class PunchMode
{
    none = 0,
    punchIn = 1,
    instrumentSampling = 3
};

// How a hosted instrument is sampled: an offline render (automatic or forced) or in real time.
enum class InstrumentRenderMode
{
    automaticOffline = 0,
    offline = 1,
    realTime = 2
};

inline int toInt (SourceMode mode) noexcept { return (int) mode; }
inline int toInt (CaptureMode mode) noexcept { return (int) mode; }
inline int toInt (PunchMode mode) noexcept { return (int) mode; }
inline int toInt (InstrumentRenderMode mode) noexcept { return (int) mode; }

// Stored values that name no mode read as the first one.
inline SourceMode sourceModeFromInt (int value) noexcept
{
    return value == 1 ? SourceMode::fileImport : value == 2 ? SourceMode::virtualInstrument : SourceMode::liveInput;
}
inline CaptureMode captureModeFromInt (int value) noexcept
{
    return value == 1 ? CaptureMode::imported : value == 3 ? CaptureMode::instrumentSampling : CaptureMode::live;
}
inline PunchMode punchModeFromInt (int value) noexcept
{
    return value == 1 ? PunchMode::punchIn : value == 3 ? PunchMode::instrumentSampling : PunchMode::none;
}
inline InstrumentRenderMode instrumentRenderModeFromInt (int value) noexcept
{
    return value == 1 ? InstrumentRenderMode::offline : value == 2 ? InstrumentRenderMode::realTime : InstrumentRenderMode::automaticOffline;
}
} // namespace vorel
