#include "editor/VorelAudioProcessorEditor.h"

#include "app/StandaloneHolderAccess.h"

VorelAudioProcessorEditor::VorelAudioProcessorEditor (VorelAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setSize (1100, 720);
    if (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        vorel::app::unmuteStandaloneInput();
    startTimer (4);
}

VorelAudioProcessorEditor::~VorelAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void VorelAudioProcessorEditor::timerCallback()
{
    if (++tick % 4 != 0)
        return;
    const int counter = processor.getChangeCounter();
    if (counter != lastChangeCounter)
    {
        lastChangeCounter = counter;
        repaint();
    }
}

void VorelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171b));
    auto area = getLocalBounds().reduced (24);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (vorel::ui::interBold()).withHeight (28.0f));
    g.drawText ("VOREL", area.removeFromTop (40), juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xff9aa3ad));
    g.setFont (juce::Font (vorel::ui::interRegular()).withHeight (14.0f));
    const int columns = processor.getColumns(), rows = processor.getRows();
    g.drawText ("MATRIX " + juce::String (columns) + " x " + juce::String (rows) + "  /  "
                    + juce::String (processor.getSessionStatus().filledPositions) + " CELLS",
                area.removeFromTop (24), juce::Justification::centredLeft);

    area.removeFromTop (16);
    const int cellSize = juce::jmin (area.getWidth() / 12, area.getHeight() / 12) - 6;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
        {
            const juce::Rectangle<float> cell ((float) (area.getX() + c * (cellSize + 6)),
                                               (float) (area.getY() + r * (cellSize + 6)),
                                               (float) cellSize, (float) cellSize);
            g.setColour (juce::Colour (0xff23272e));
            g.fillRoundedRectangle (cell, 4.0f);
            g.setColour (juce::Colour (0xff3a414b));
            g.drawRoundedRectangle (cell, 4.0f, 1.0f);
        }
}

bool VorelAudioProcessorEditor::keyPressed (const juce::KeyPress&)
{
    return false;
}

void VorelAudioProcessorEditor::confirmLeaveProject (std::function<void()> continuation, bool)
{
    if (continuation)
        continuation();
}

void VorelAudioProcessorEditor::runProjectActionWhenIdle (std::function<void()> action)
{
    if (action)
        action();
}

void VorelAudioProcessorEditor::openProjectFile (const juce::File&) {}
