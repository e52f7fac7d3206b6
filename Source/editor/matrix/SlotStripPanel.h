#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// The slot strip: ten slot tabs in two banks (colours, names, lead, polarity, solo, mute, output gain,
// meters), their inline editing, and the value boxes of the left column.
class SlotStripPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    void paint (juce::Graphics&) override;

    // Makes a slot the selected one (the processor's default preview slot too) and starts the switch
    // animation; showBank also switches the visible bank to the slot's.
    void selectSlot (int slot, bool showBank);
    // While an inline name edit is open without focus, copies the processor's name into it.
    void refreshSlotNameEditor();
};
} // namespace vorel::ui
