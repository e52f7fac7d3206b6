#pragma once

#include "editor/VorelLookAndFeel.h"
#include "processor/VorelAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// The user interface of the processor. For now a small window that shows the session.
class VorelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  private juce::Timer
{
public:
    explicit VorelAudioProcessorEditor (VorelAudioProcessor&);
    ~VorelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;

    // Project actions used by the application shell.
    bool hasUnsavedChanges() const { return false; }
    void confirmLeaveProject (std::function<void()> continuation, bool askToReplace);
    void runProjectActionWhenIdle (std::function<void()> action);
    void openProjectFile (const juce::File& file);

private:
    void timerCallback() override;

    VorelAudioProcessor& processor;
    vorel::ui::VorelLookAndFeel lookAndFeel;
    int tick = 0;
    int lastChangeCounter = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelAudioProcessorEditor)
};
