#pragma once

#include "setup/VirtualInstrumentSetupComponent.h"

// The piano keyboard of the setup overlay: all 128 keys, five octaves at a time. It shows which keys produce
// audio or are included by hand, which sound, which are selected and which carry their own VV / RR map. The
// mouse never plays into the keyboard state: clicks become onKeyClicked, plain presses on included keys
// onAuditionKey (the height chooses the velocity), Alt-drags onCopyKeySettings; the right button and the
// wheel scroll it with momentum. The computer keyboard plays notes from an octave that Z and X shift.
class VirtualInstrumentSetupComponent::SamplingKeyboard
    : public juce::MidiKeyboardComponent,
      public juce::SettableTooltipClient,
      private juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum>::Listener,
      private juce::MultiTimer
{
public:
    using KeyClicked = std::function<void (int note, const juce::ModifierKeys& modifiers)>;

    SamplingKeyboard (juce::MidiKeyboardState& state, KeyClicked onKeyClicked);
    ~SamplingKeyboard() override;

    std::function<void (int note, int velocity)> onAuditionKey;
    std::function<void (int fromNote, int toNote)> onCopyKeySettings;
    KeyClicked onKeyClicked;

    void setSelectedKeys (const juce::BigInteger& keys);
    void setSoundingKeys (const juce::BigInteger& keys);
    void setDetectionStates (const std::array<juce::uint8, 128>& states);
    void setPlan (const SamplingPlan& plan);
    void setUiScale (float scale);
    void scrollToDetectedKeys();
    void shiftComputerKeyboardOctave (int delta);

    // Rules the tests read
    int keyAt (juce::Point<float> point) const;
    int velocityForPosition (int note, float y) const;
    bool isIncluded (int note) const;
    bool hasOwnSettings (int note) const;
    int getComputerKeyboardOctave() const noexcept { return octave; }
    float getSubKeyOffset() const noexcept { return subKeyOffset; }
    double getScrollPosition() const noexcept { return scroll.getPosition(); }
    double maximumScroll() const;
    float getUiScale() const noexcept { return uiScale; }
    const juce::BigInteger& getSelectedKeys() const noexcept { return selected; }
    const juce::BigInteger& getSoundingKeys() const noexcept { return sounding; }
    int getAltDragSource() const noexcept { return altSource; }
    int getAltDragTarget() const noexcept { return altTarget; }
    int getHoveredKey() const noexcept { return hovered; }
    const std::array<juce::uint8, 128>& getDetectionStates() const noexcept { return detection; }

    // juce::MidiKeyboardComponent
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    using juce::MidiKeyboardComponent::timerCallback;

protected:
    void drawUpDownButton (juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonPressed, bool movesOctavesUp) override;
    void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver, juce::Colour lineColour,
                        juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;
    bool mouseDownOnKey (int note, const juce::MouseEvent&) override;

private:
    void positionChanged (juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum>&, double) override;
    void timerCallback (int timerId) override;
    void setPositionFromKeys();
    void fitKeyWidth();
    float keyStart (int note) const;
    bool isLit (int note) const;
    void drawMarks (int note, juce::Graphics&, juce::Rectangle<float> area, bool blackKey);

    SamplingPlan plan;
    int altSource = -1, altTarget = -1, pressedKey = -1;
    int octave = 6;
    bool zWasDown = false, xWasDown = false;
    juce::ModifierKeys pressModifiers;
    juce::Point<float> pressPosition;
    bool moved = false;
    int lastAuditioned = -1;
    bool auditioning = false, rightDragScrolling = false;
    float dragStartX = 0.0f;
    double dragStartPosition = 0.0;
    float subKeyOffset = 0.0f;
    bool updatingPositionFromKeys = false, updatingKeysFromPosition = false, settling = false;
    double lastWheelMs = -1.0e9;
    int hovered = -1;
    juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum> scroll;
    std::array<juce::uint8, 128> detection {};
    float uiScale = 1.0f;
    juce::BigInteger selected, sounding;
    juce::MidiKeyboardState& keyboardState;
};
