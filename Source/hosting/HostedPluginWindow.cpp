// The hosted instrument's own editor, shown in a window of its own.
#include "hosting/VirtualInstrumentHost.h"
#include "hosting/VirtualInstrumentHostSlot.h"

namespace vorel
{
namespace
{
// The window owns the plug-in's editor as its content and the slot owns the window, so closing the
// window does not destroy the editor.
class HostedPluginWindow final : public juce::DocumentWindow
{
public:
    HostedPluginWindow (const juce::String& title, juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow (title, juce::Colour (0xff090909), juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setResizable (true, false);
        // Passes ownership of the editor to the window and makes the window follow the editor's
        // size.
        setContentOwned (editor, true);
        // An editor that reports 0 x 0 still opens at 320 x 200 plus the title bar.
        const int width = std::max (editor->getWidth(), 320);
        const int height = std::max (editor->getHeight(), 200) + getTitleBarHeight();
        centreWithSize (width, height);
    }

    // Deletes the owned editor here, before the base class is torn down.
    ~HostedPluginWindow() override { clearContentComponent(); }

    // Closing only hides the window; the next showEditor shows it again.
    void closeButtonPressed() override { setVisible (false); }
};
} // namespace

// Reuses an existing window, so the editor is created on the first successful call and kept
// afterwards. JUCE components have to be created on the message thread.
juce::Result VirtualInstrumentHost::showEditor()
{
    const auto slot = lockInstance ("Load an instrument first");
    if (! slot)
        return juce::Result::fail (slot.refusal);
    if (slot->editorWindow != nullptr)
    {
        slot->editorWindow->setVisible (true);
        slot->editorWindow->toFront (true);
        return juce::Result::ok();
    }
    if (! slot->instance->hasEditor())
        return juce::Result::fail ("This instrument does not provide an editor");
    auto* editor = slot->instance->createEditorIfNeeded();
    if (editor == nullptr)
        return juce::Result::fail ("The instrument editor could not be created");
    juce::String title;
    {
        // The description has a lock of its own, held just long enough to copy the name and not
        // while the window is built.
        const std::lock_guard<std::mutex> info (slot->infoLock);
        title = slot->description.name;
    }
    slot->editorWindow = std::make_unique<HostedPluginWindow> (title, editor);
    slot->editorWindow->setVisible (true);
    slot->editorWindow->toFront (true);
    return juce::Result::ok();
}

// Does nothing when there is no slot or no window yet.
void VirtualInstrumentHost::hideEditor()
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return;
    const std::lock_guard<std::mutex> g (slot->instanceLock);
    if (slot->editorWindow != nullptr)
        slot->editorWindow->setVisible (false);
}

// Returns null until showEditor() has built a window. The slot keeps ownership.
juce::DocumentWindow* VirtualInstrumentHost::getEditorWindow() const
{
    auto* slot = firstSlot();
    if (slot == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> g (slot->instanceLock);
    return slot->editorWindow.get();
}
} // namespace vorel
