/*
 * Plays the part of an audio driver: the type's names, rates and refusals come from a
 * FakeDeviceConfig, and a thread timed by the clock takes the place of hardware. createDevice
 * hands out devices by listed name; open settles channels, rate and block size, start launches the
 * thread, and stop ends it and tells the callback. Type and devices are linked through liveDevices
 * and the back pointer, and each side undoes the link when it is destroyed, so either may go
 * first.
 */
#include "support/FakeAudioDeviceType.h"

namespace vorel::test
{
class FakeDevice : public juce::AudioIODevice, private juce::Thread
{
public:
    FakeDevice (FakeAudioDeviceType& t, const FakeDeviceConfig& c, const juce::String& out, const juce::String& in)
        : juce::AudioIODevice (out.isNotEmpty() ? out : in, c.typeName), juce::Thread ("Fake audio"), type (&t), config (c),
          outputName (out), inputName (in)
    {
        type->liveDevices.add (this);
    }

    ~FakeDevice() override
    {
        // Ends the audio thread while the members it uses still exist.
        close();
        if (type != nullptr)
            type->liveDevices.removeFirstMatchingValue (this);
    }

    FakeAudioDeviceType* type;

    juce::StringArray getOutputChannelNames() override { return names ("Out", outputName.isEmpty() ? 0 : config.outputChannels); }
    juce::StringArray getInputChannelNames() override { return names ("In", inputName.isEmpty() ? 0 : config.inputChannels); }
    juce::Array<double> getAvailableSampleRates() override { return config.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return config.blockSize; }

    bool hasControlPanel() const override { return config.controlPanel; }
    bool showControlPanel() override
    {
        if (config.controlPanelShows != nullptr)
            ++*config.controlPanelShows;
        // Tells JUCE that the panel left nothing for which the device would have to be reopened.
        return false;
    }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        close();
        // The device was closed above, so a refusal leaves it closed. config is this device's own
        // copy, but laterRefusedRates is read from the type at each open, which lets a test make
        // an existing device refuse a rate. A non-empty string means failure to JUCE.
        if (config.refusedRates.contains (rate) || (type != nullptr && type->laterRefusedRates.contains (rate)))
            return "The device cannot run at " + juce::String (rate) + " Hz";
        activeIns = ins;
        // Drops requested channels the device does not have: with two inputs, a request for bits 0
        // to 7 keeps bits 0 and 1. The counts in run rest on this.
        activeIns.setRange (getInputChannelNames().size(), 256, false);
        activeOuts = outs;
        activeOuts.setRange (getOutputChannelNames().size(), 256, false);
        currentRate = rate > 0 ? rate : config.currentRate;
        currentBlock = block > 0 ? block : config.blockSize;
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (! opened || cb == nullptr)
            return;
        stop();
        callback = cb;
        // Called before the thread starts, so the callback can prepare for the rate and block size
        // before its first block arrives.
        cb->audioDeviceAboutToStart (this);
        startThread();
    }

    void stop() override
    {
        // The thread is stopped before the callback hears of it, so that no block follows
        // audioDeviceStopped.
        if (isThreadRunning())
        {
            signalThreadShouldExit();
            stopThread (2000);
        }
        // The exchange hands the pointer out once: a second stop, as from close or the destructor,
        // finds null and does not notify again.
        if (auto* cb = callback.exchange (nullptr))
            cb->audioDeviceStopped();
    }

    bool isPlaying() override { return callback.load() != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return currentBlock; }
    double getCurrentSampleRate() override { return opened ? currentRate : config.currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::StringArray names (const juce::String& prefix, int n)
    {
        juce::StringArray a;
        for (int i = 0; i < n; ++i)
            a.add (prefix + " " + juce::String (i + 1));
        return a;
    }

    void run() override
    {
        const int numIns = activeIns.countNumberOfSetBits(), numOuts = activeOuts.countNumberOfSetBits();
        // At least one channel is allocated even when none is active; the callback is still told
        // the true count. The input stays silent throughout.
        juce::AudioBuffer<float> in (juce::jmax (1, numIns), currentBlock), out (juce::jmax (1, numOuts), currentBlock);
        in.clear();
        const double blockMs = 1000.0 * currentBlock / currentRate;
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            if (auto* cb = callback.load())
            {
                juce::AudioIODeviceCallbackContext context;
                cb->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), numIns, out.getArrayOfWritePointers(),
                                                      numOuts, currentBlock, context);
            }
            // The schedule advances by the exact block length, not from the current time, so the
            // fraction cut off by the cast is not lost. 512 samples at 48000 Hz last 10.67 ms: the
            // sleep is 10 ms, and the rest carries into the next wait. After a delay, blocks
            // follow without a pause until the schedule is caught up.
            next += blockMs;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep ((int) wait);
        }
    }

    FakeDeviceConfig config;
    juce::String outputName, inputName;
    juce::BigInteger activeIns, activeOuts;
    double currentRate = 48000.0;
    int currentBlock = 512;
    bool opened = false;
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
};

// The lists are copied from config because c has been moved from by then, so config has to be
// declared ahead of them. They are filled at once, without a scan.
FakeAudioDeviceType::FakeAudioDeviceType (FakeDeviceConfig c)
    : juce::AudioIODeviceType (c.typeName), config (std::move (c)), listedInputs (config.inputNames), listedOutputs (config.outputNames),
      availableInputs (config.inputNames), availableOutputs (config.outputNames)
{
}

FakeAudioDeviceType::~FakeAudioDeviceType()
{
    for (auto* d : liveDevices)
        static_cast<FakeDevice*> (d)->type = nullptr;
}

// Like plugging or unplugging hardware: names and createDevice follow at the next scanForDevices,
// and open devices carry on until disconnectOpenDevices.
void FakeAudioDeviceType::setAvailableDevices (juce::StringArray inputs, juce::StringArray outputs)
{
    availableInputs = std::move (inputs);
    availableOutputs = std::move (outputs);
}

void FakeAudioDeviceType::disconnectOpenDevices()
{
    // close leaves the device in liveDevices, so the loop stays valid; the objects remain with
    // their owners.
    for (auto* d : liveDevices)
        d->close();
}

void FakeAudioDeviceType::scanForDevices()
{
    ++scans;
    listedInputs = availableInputs;
    listedOutputs = availableOutputs;
}

juce::StringArray FakeAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? listedInputs : listedOutputs;
}

int FakeAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return forInput ? config.defaultInput : config.defaultOutput;
}

int FakeAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (device == nullptr)
        return -1;
    const auto& names = asInput ? listedInputs : listedOutputs;
    return names.indexOf (device->getName());
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice (const juce::String& out, const juce::String& in)
{
    // Counted before the names are checked, so failed attempts are included.
    if (config.devicesCreated != nullptr)
        ++*config.devicesCreated;
    // Checked against the last scan, not the current availability: an unplugged device can still
    // be created until the next scan. An empty name means that direction is not wanted.
    if ((out.isNotEmpty() && ! listedOutputs.contains (out)) || (in.isNotEmpty() && ! listedInputs.contains (in)))
        return nullptr;
    if (out.isEmpty() && in.isEmpty())
        return nullptr;
    return new FakeDevice (*this, config, out, in);
}
} // namespace vorel::test
