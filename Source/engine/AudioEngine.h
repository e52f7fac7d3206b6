#pragma once

#include "engine/EngineSettings.h"
#include "engine/InstrumentLink.h"
#include "engine/SpscFifo.h"
#include "engine/TakePool.h"
#include "processor/HitEvent.h"
#include "processor/PreviewVoice.h"
#include "session/SessionStatus.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace vorel
{
class Jobs;

// What the audio thread tells the session, in order.
struct EngineEvent
{
    enum class Kind
    {
        disarmed,           // the engine ended the capture (pause, no routed slot, a pending dynamics edit)
        noiseFloorsLearned, // a learning finished: `mask`, `floorDb`, `learned`
        instrumentRunEnded, // the sampling run sent its last note and nothing sounds any more
        preRunEnded         // the pre-run measured the instrument; `mask` holds the silent slots
    };
    Kind kind = Kind::disarmed;
    int mask = 0;
    std::array<float, kNumSlots> floorDb {};
    std::array<bool, kNumSlots> learned {};
};

// The audio thread's half of the processor: meters, monitoring, noise learning, the idle hit
// detector, the take recorder writing into the take pool, the preview mixer and the instrument path.
// It reads the settings snapshot the session publishes and talks to the rest through rings and
// atomics: in no block does it allocate, wait for a lock another thread holds, or do I/O.
class AudioEngine
{
public:
    AudioEngine (InstrumentLink& instrument, Jobs& jobs);
    ~AudioEngine();

    //==============================================================================
    // The device (not real-time; never beside process)
    void prepare (double sampleRate, int maximumBlock);
    void release();
    // The audio callback: `inputs` active input channels lead the buffer, whose first `outputs`
    // channels are the outputs.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int inputs, int outputs);

    //==============================================================================
    // Settings: the session publishes a new snapshot after every change; the previous ones are freed
    // by collectGarbage (message thread or job, serialised by the caller).
    void publish (const EngineSettings& settings);
    void collectGarbage();
    // The snapshot in effect on the audio thread.
    const EngineSettings& settings() const noexcept { return *current; }

    //==============================================================================
    // Capture control. The session is the one owner of arming: it asks, and the engine reports the
    // disarms it makes itself (pause, no routed slot, a pending dynamics edit, the end of a
    // sampling run) against the request they end.
    void requestArm (bool arm) noexcept;
    bool isArmed() const noexcept;
    // The audio thread arms for the sampling run once the pre-run has measured the instrument.
    void requestPause() noexcept;
    bool isPauseRequested() const noexcept;
    // A take is being recorded (not yet handed to the commit job).
    bool isRecording() const noexcept { return recording.load(); }
    bool isRearmed() const noexcept { return rearmed.load(); }
    // Ends any take without keeping it, at the engine's reset point. While another thread runs the
    // blocks, only that thread touches the capture state: the block under way carries the reset out
    // before it ends, else the next block before it captures anything; what other threads read of
    // it (recording, re-armed, pause, level history) holds at once. Returns once every take finished
    // before the reset point is in the take pool's ready ring.
    void resetCapture();
    // Carried out at the same point, without waiting for it.
    void resetNoiseLearning();
    // A take recorded in an older epoch than the session's is not committed.
    juce::uint32 getCaptureEpoch() const noexcept { return captureEpoch.load(); }
    void newCaptureEpoch() noexcept { captureEpoch.fetch_add (1); }
    TakePool& getTakePool() noexcept { return takePool; }
    int getMissedTakeCount() const noexcept { return missedTakeCount.load(); }
    // (Audio thread) no take slot to record into until a commit hands one back.
    bool isTakePoolFull() const noexcept { return takeSlot < 0 && ! takePool.hasFreeSlot(); }
    bool popEvent (EngineEvent& out) noexcept { return events.pop (out); }

    //==============================================================================
    // Meters: raised by the audio thread, read and reset here.
    float readOverallPeak() noexcept { return overallPeak.exchange (0.0f); }
    float getOverallPeak() const noexcept { return overallPeak.load(); }
    float readSlotPeak (int slot) noexcept;
    float readSlotHoldPeak (int slot) noexcept;
    float readOverlaySlotPeak (int slot) noexcept;
    float getSlotPeak (int slot) const noexcept; // without resetting it
    float getInputLevelDb (int channel) const noexcept;
    bool isNoteHeld (int note) const noexcept;
    LevelHistory getLevelHistory() const noexcept;
    void resetLevelHistory() noexcept;
    bool isLevelHistoryFromPlayback() const noexcept { return playbackMeterCountdown.load() > 0; }
    int getPlaybackMeterCountdown() const noexcept { return playbackMeterCountdown.load(); }

    // Hit events for the editor (the single consumer).
    bool popHitEvent (HitEvent& out) noexcept { return hitEvents.pop (out); }
    std::uint64_t getLastHitWord() const noexcept { return hitEvents.lastWord(); }
    int getLastHitNumber() const noexcept { return lastHitNumber.load(); }
    // (Audio thread) the idle hit detector's output: one hit into the ring and the last-hit word.
    void publishHitEvent (int hitNumber, float level) noexcept;

    // Noise-floor learning
    void requestNoiseLearning (int slot) noexcept { noiseLearnRequest.store (juce::jlimit (0, kNumSlots - 1, slot)); }
    struct LearningState
    {
        int request = -1, slot = -1, mask = 0, remaining = 0, lengthSamples = 1;
    };
    LearningState getLearningState() const noexcept;

    //==============================================================================
    // Previews: ready-made samples at the device rate are handed to the audio thread.
    bool startPlayback (juce::AudioBuffer<float>&& mix, juce::AudioBuffer<float>&& level, int meterSlot,
                        double expectedRate, bool keepRunningInVoice);
    void stopAllPreviews();
    bool isPreviewPlaying() const;
    double getPreviewSampleRate() const noexcept { return previewSampleRate.load(); }
    struct PreviewState
    {
        int position = -1, slot = -1, length = 0;
        std::vector<int> voiceLengths, voicePositions; // running voices
    };
    PreviewState getPreviewState() const;

    //==============================================================================
    // The instrument's pre-run, also driven block by block by the offline render (which holds the
    // instrument lock meanwhile).
    struct InstrumentClockReport
    {
        bool allNotesOff = false, runEnded = false, preRunFinished = false;
        MidiRenderClock::BlockResult clock; // the block's note-on events in time order
    };
    void resetPreRunMeasurement() noexcept;
    // `settings` are the snapshot of the caller: the audio thread's own, or the copy an offline job
    // keeps for its run.
    void trackInstrumentRenderBlock (juce::AudioBuffer<float>& buffer, int numSamples, const InstrumentClockReport& report,
                                     const EngineSettings& settings);

    //==============================================================================
    // Rates and lengths set by prepare
    double getSampleRate() const noexcept { return captureSampleRate.load(); }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize.load(); }
    bool isPrepared() const noexcept { return prepared.load(); }
    struct Lengths
    {
        int maxTake = 0, preRoll = 1, minTake = 1, historyStep = 1, playbackMeter = 1, previewFadeIn = 1,
            learnLength = 1, learnWindow = 1;
        float snrCoefficient = 0.9995f;
    };
    Lengths getLengths() const noexcept;
    // Capture state the recorder keeps to itself (for tests).
    struct RecorderState
    {
        bool capturing = false;
        int takeLength = 0, takeStartIndex = 0;
    };
    RecorderState getRecorderState() const noexcept { return { capturing, takeLength, takeStartIndex }; }

private:
    InstrumentLink& instrument;
    Jobs& jobs;

    // Settings
    EngineSettings* current;
    std::atomic<EngineSettings*> pending { nullptr };
    SpscFifo<EngineSettings*, 64> retired;
    void takeNewestSettings() noexcept;

    // Capture link
    std::atomic<juce::uint32> armRequest { 0 };          // generation << 1 | armed; written by the session
    std::atomic<juce::uint32> disarmedRequest { ~0u };   // the request the engine ended
    std::atomic<juce::uint32> engineArmedRequest { ~0u }; // the request under which the engine armed itself
    juce::uint32 seenRequest = 0;
    bool armed = false; // audio thread
    std::atomic<juce::uint32> pauseRequest { 0 }, pauseHandled { 0 };
    std::atomic<bool> recording { false }, rearmed { false };
    std::atomic<juce::uint32> captureEpoch { 0 };
    SpscFifo<EngineEvent, 64> events;
    void applyArmRequest() noexcept;
    void disarm() noexcept;
    bool consumePause() noexcept;
    void postEvent (const EngineEvent& event) noexcept;

    // Rates and lengths
    std::atomic<double> captureSampleRate { 44100.0 };
    std::atomic<bool> prepared { false };
    std::atomic<int> maximumBlockSize { 1 };
    int captureChannelCount = 2;
    int maxTakeSamples = 0;
    int preRollSamples = 1;
    int minTakeSamples = 1;
    float snrSmoothingCoefficient = 0.9995f;
    std::atomic<int> playbackMeterLengthSamples { 1 };
    std::atomic<int> previewFadeInSamples { 1 };

    // Monitoring, held notes, meters
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> monitorGain;
    std::array<std::atomic<juce::uint8>, 128> heldNotes {};
    std::atomic<float> overallPeak { 0.0f };
    std::array<std::atomic<float>, kNumSlots> slotPeaks {}, slotHeldPeaks {}, overlaySlotPeaks {};
    std::array<std::atomic<float>, kMaxInputChannels> inputLevelsDb {};
    static void raiseMeter (std::atomic<float>& meter, float value) noexcept;
    void raiseSlotMeters (int slot, float peak) noexcept;
    void readHeldNotes (const juce::MidiBuffer& midi) noexcept;
    void meterInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void meterIdleInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void meterIdleInstrument (int numSamples, bool rendered) noexcept;
    void monitorInputs (juce::AudioBuffer<float>& buffer, int inputs, int outputs) noexcept;

    // Take recorder
    juce::AudioBuffer<float> preRollBuffer;
    int preRollWritePosition = 0;
    TakePool takePool;
    int takeSlot = -1;          // the pool slot the recorder holds
    juce::uint32 recordingEpoch = 0;
    int triggerWaitFrames = -1; // frames since a hit found the pool full, -1 none
    std::atomic<int> missedTakeCount { 0 };
    bool capturing = false;
    int takeLength = 0;
    int takeStartIndex = 0;
    CaptureRouting takeRouting;
    ProcessingSettings takeSettings;
    float smoothedSignalToNoise = 0.0f;
    int belowThresholdRun = 0;
    bool releaseStarted = false;
    int releaseRemaining = 0;
    bool canStartTake (const CaptureRouting& routing) const noexcept;
    void captureLiveBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    void writePreRoll (const float* frame, int frameChannels) noexcept;
    bool startTake (int startIndex, const CaptureRouting& routing) noexcept;
    void appendTakeSample (const float* frame, int frameChannels, float leadLevel, float frameLevel) noexcept;
    void finishTake() noexcept;
    void clearTakeTrackers() noexcept;

    // Resets asked for by other threads. The thread that runs the blocks carries them out (a thread
    // that holds the capture state while a block comes would cost that block's input); the asking
    // thread does it itself only when no other thread runs blocks: the device is released, no block
    // ran since it was prepared, or it runs the blocks itself.
    enum : int
    {
        kResetCapture = 1,
        kResetNoiseLearning = 2
    };
    std::mutex captureStateMutex; // held by the audio thread for a block (it only tries it)
    std::atomic<int> pendingResets { 0 };
    std::atomic<juce::uint32> resetsRequested { 0 }, resetsPerformed { 0 }; // tickets
    std::atomic<juce::uint32> blockSerial { 0 };   // odd while a block runs
    std::atomic<std::thread::id> blockThread {};    // the thread of the latest block since prepare
    std::atomic<std::thread::id> captureStateOwner {};
    juce::uint32 requestReset (int what);
    void awaitReset (juce::uint32 ticket) const;
    void runPendingResets() noexcept;
    void performCaptureReset() noexcept;
    void publishCaptureReset() noexcept;
    void performNoiseLearningReset() noexcept;
    void publishNoiseLearningReset() noexcept;

    // Noise-floor learning
    static constexpr int kNoiseLearnMaxWindows = 128;
    std::atomic<int> noiseLearnRequest { -1 }, noiseLearnSlot { -1 }, noiseLearnMask { 0 }, noiseLearnRemaining { 0 };
    std::atomic<int> noiseLearnLengthSamples { 1 }, noiseLearnWindowLength { 1 };
    std::array<double, kNumSlots> noiseLearnSumSquares {};
    std::array<int, kNumSlots> noiseLearnWindowSamples {}, noiseLearnWindowCount {};
    std::array<std::array<float, kNoiseLearnMaxWindows>, kNumSlots> noiseLearnWindowLevels {};
    int routedSlotMask (int inputs) const noexcept;
    void beginRequestedLearning (int inputs) noexcept;
    void accumulateLearningSample (int slot, float level) noexcept;
    void storeLearningWindow (int slot) noexcept;
    void finishNoiseFloorLearning() noexcept;
    void clearLearningAccumulators() noexcept;
    void learnNoiseFloorBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;
    // Device channels (-1 none) of every enabled, routed slot in `mask`.
    using SlotChannels = std::array<std::array<int, 2>, kNumSlots>;
    static SlotChannels slotInputChannels (const EngineSettings& settings, int inputs, int mask) noexcept;
    void learnNoiseFrame (const juce::AudioBuffer<float>& buffer, int sample, const SlotChannels& channels, int mask) noexcept;

    // Level history (written here, copied by the message thread without a lock)
    static constexpr int kLevelHistorySize = LevelHistory::size;
    std::array<std::atomic<float>, kLevelHistorySize> levelHistory {};
    std::atomic<int> levelHistoryWriteIndex { 0 }, levelHistoryLastIndex { -1 }, levelHistoryCount { 0 },
        levelHistorySlot { 0 };
    std::atomic<bool> levelHistoryActive { false }, levelHistoryFromPlayback { false };
    std::atomic<int> playbackMeterCountdown { 0 };
    std::atomic<int> levelHistoryStep { 1 }, levelHistoryCountdown { 1 };
    std::atomic<float> levelHistoryRunningMax { 0.0f };
    void updateLevelHistory (float level, int slot, bool fromPlayback) noexcept;
    void updateLevelFromInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;

    // Idle hit detector
    HitMeterState hitMeter;
    HitEventRing hitEvents;
    std::atomic<int> lastHitNumber { 0 };
    void resetHitMeter (int slot) noexcept;
    void detectIdleHits (const juce::AudioBuffer<float>& buffer, int inputs) noexcept;

    // Preview mixer: the audio thread owns the voices and the main playback; buffers come in with
    // the commands and go back through the released ring to be freed on the message thread.
    std::atomic<double> previewSampleRate { 44100.0 };
    std::mutex previewCommandMutex; // serialises the threads that send commands
    SpscFifo<PreviewCommand, 64> previewCommands;
    SpscFifo<juce::AudioBuffer<float>*, 256> previewReleased;
    std::atomic<juce::uint32> previewCommandsSent { 0 }, previewCommandsApplied { 0 };
    std::atomic<bool> previewLastCommandStarts { false }, previewPlaying { false };
    juce::AudioBuffer<float>* playbackBuffer = nullptr;
    juce::AudioBuffer<float>* playbackLevelBuffer = nullptr;
    std::atomic<juce::int32> playbackPosition { -1 }, playbackSlot { -1 }, playbackLength { 0 };
    std::array<PreviewVoice, kPreviewVoiceCount> previewVoices;
    bool sendPreviewCommand (const PreviewCommand& command);
    void freeReleasedPreviews();
    void applyPreviewCommands() noexcept;
    void releasePreviewBuffer (juce::AudioBuffer<float>*& buffer) noexcept;
    void publishPreviewState() noexcept;
    void mixPreviewVoices (juce::AudioBuffer<float>& buffer, int outputs) noexcept;

    // Instrument path
    juce::AudioBuffer<float> instrumentRenderBuffer;
    juce::MidiBuffer instrumentMidi;
    bool preRunNoteActive = false;
    bool preRunFinishPending = false; // the audio thread found the clock busy at the pre-run's end
    int preRunNoteSample = 0, preRunFirstAudible = -1, preRunLastAudible = -1;
    int preRunEarliestStart = 0, preRunLongestNote = 0;
    std::array<float, kNumSlots> preRunMinRms {}, preRunMaxPeak {};
    bool runInstrumentPath (int numSamples, juce::MidiBuffer& midi) noexcept;
    InstrumentClockReport renderInstrumentClock (int numSamples, juce::MidiBuffer& out) noexcept;
    void captureInstrumentBlock (juce::AudioBuffer<float>& buffer, int numSamples, const InstrumentClockReport& report) noexcept;
    void closePreRunNote() noexcept;
    bool finishInstrumentPreRun (bool mayWait, const EngineSettings& settings) noexcept;

    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
} // namespace vorel
