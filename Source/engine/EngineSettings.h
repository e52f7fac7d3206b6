#pragma once

#include "processor/CaptureRouting.h"
#include "processor/ProcessingSettings.h"
#include "session/SessionModes.h"

#include <array>

namespace vorel
{
// What the audio thread needs of one slot.
struct EngineSlot
{
    bool enabled = false, solo = false, muted = false, stereo = false, polarityInverted = false;
    int inputChannel = -1;
    float outputGainDb = 0.0f;

    bool operator== (const EngineSlot&) const = default;
};

// The settings the audio thread reads: an immutable snapshot that the session publishes whenever
// one of them changes. The engine takes the newest at the start of a block and reads it without
// any lock; the one it let go is freed off the audio thread.
struct EngineSettings
{
    std::array<EngineSlot, kNumSlots> slots {};
    std::array<int, kMaxInputChannels> inputMap {}; // device buffer channel of each input channel, -1 none
    int activeInputCount = kMaxInputChannels;
    int leadSlot = 0;          // in effect
    int requestedLeadSlot = 0; // as chosen
    int selectedSlot = 0;
    ProcessingSettings requested; // what a take starts with
    ProcessingSettings applied;   // what the cells were rendered with
    std::array<float, kNumSlots> noiseFloorDb {};
    std::array<bool, kNumSlots> noiseFloorLearned {};
    SourceMode sourceMode = SourceMode::liveInput;
    PunchMode punchMode = PunchMode::none;
    bool standalone = false;
    bool outputMuted = false;
    bool liveMonitorEnabled = false;
    bool dynamicsEditPending = false;
    bool targetModelValid = false;
    bool captureTargetAvailable = true; // a next take has a cell to go to
    std::array<int, kNumSlots> slotInstrumentChannel {};
    std::array<int, kNumSlots> slotInstrumentChannelCount {};
    bool instrumentMonitoring = true;

    bool operator== (const EngineSettings&) const = default;

    EngineSettings()
    {
        for (int i = 0; i < kMaxInputChannels; ++i)
            inputMap[(size_t) i] = i;
        slotInstrumentChannel.fill (-1);
        noiseFloorDb.fill (-80.0f);
    }

    // The device channel that carries a slot's input channel, or -1 (beyond `inputs` or unmapped).
    int deviceChannelFor (int slotChannel, int inputs) const noexcept
    {
        if (slotChannel < 0 || slotChannel >= kMaxInputChannels)
            return -1;
        const int d = inputMap[(size_t) slotChannel];
        return (d >= 0 && d < inputs) ? d : -1;
    }

    // At least one enabled slot has an input and every such slot has a noise floor (or the manual one
    // is on).
    bool noiseFloorsReady() const noexcept
    {
        bool any = false;
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto& s = slots[(size_t) slot];
            if (! s.enabled || s.inputChannel < 0)
                continue;
            any = true;
            if (! requested.manualNoiseFloorEnabled && ! noiseFloorLearned[(size_t) slot])
                return false;
        }
        return any;
    }
};

// The capture channels of every enabled slot with an input, lead slot first choice `leadSlot`.
CaptureRouting buildLiveCaptureRouting (const EngineSettings& settings) noexcept;
// The capture channels of every slot routed to an instrument output, lead `requestedLeadSlot`.
CaptureRouting buildInstrumentCaptureRouting (const EngineSettings& settings) noexcept;
// The slot's output gain as a factor, negative when its polarity is inverted (1 outside 0..9).
float slotCaptureGain (const EngineSettings& settings, int slot) noexcept;
// The live noise reference of a slot: the applied or requested manual floor, or its learned floor.
float slotNoiseReferenceGain (const EngineSettings& settings, int slot) noexcept;
// The largest slot RMS of one capture frame over that slot's noise gain (the take's manual floor,
// else the requested one, else the slot's learned floor); 0 without a captured channel in the frame.
float measureFrameSignalToNoise (const float* frame, int frameChannels, const CaptureRouting& routing,
                                 const EngineSettings& settings, const ProcessingSettings& takeSettings) noexcept;
} // namespace vorel
