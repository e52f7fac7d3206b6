/*
 * Drives a test's X display by running xdotool as a child process for each action. Both types
 * scale and round a design point, add the window's corner, and send their commands through their
 * own run(), which names the test's display. Clicks, keys, typing and drags end with a sleep,
 * because xdotool can return before the application has handled the events.
 */
#include "support/XInput.h"

#include <juce_core/juce_core.h>

namespace vorel::test
{
bool XPointer::run (std::vector<std::string> args) const
{
    args.insert (args.begin(), "xdotool");
    SpawnedProcess tool;
    if (! tool.start (args, { { "DISPLAY", display.name().toStdString() } }))
        return false;
    return tool.waitForExit (10000) == 0;
}

std::string XPointer::x (float designX) const { return std::to_string (window.getX() + juce::roundToInt (designX * scale)); }
std::string XPointer::y (float designY) const { return std::to_string (window.getY() + juce::roundToInt (designY * scale)); }

void XPointer::moveTo (juce::Point<float> p) const { run ({ "mousemove", x (p.x), y (p.y) }); }

void XPointer::click (juce::Point<float> p, int settleMs) const
{
    // One xdotool call chains the move, a 0.1 s rest and the click, so the pointer has arrived
    // before the button goes down.
    run ({ "mousemove", x (p.x), y (p.y), "sleep", "0.1", "click", "1" });
    juce::Thread::sleep (settleMs);
}

void XPointer::key (const std::string& name, int settleMs) const
{
    run ({ "key", name });
    juce::Thread::sleep (settleMs);
}

void XPointer::type (const std::string& text) const
{
    run ({ "type", "--delay", "40", text });
    juce::Thread::sleep (300);
}

juce::Point<int> XScreenInput::design (float designX, float designY) const
{
    return origin + juce::Point<int> (juce::roundToInt (designX * scale), juce::roundToInt (designY * scale));
}

juce::String XScreenInput::run (juce::StringArray args) const
{
    // Each insert goes to the front, so the command ends up as env, DISPLAY=..., xdotool and then
    // the arguments.
    args.insert (0, "xdotool");
    args.insert (0, "DISPLAY=" + display.name());
    args.insert (0, "env");
    return runCommand (args, 10000);
}

juce::String XScreenInput::findWindow (const juce::String& name) const
{
    // The name is used as a regular expression, so special characters in it act as a pattern. Of
    // several matches the first id is taken.
    return run ({ "search", "--onlyvisible", "--name", "^" + name + "$" }).upToFirstOccurrenceOf ("\n", false, false);
}

void XScreenInput::moveTo (juce::Point<int> p) const { run ({ "mousemove", juce::String (p.x), juce::String (p.y) }); }

void XScreenInput::click (juce::Point<int> p) const
{
    moveTo (p);
    juce::Thread::sleep (120);
    run ({ "click", "1" });
    juce::Thread::sleep (250);
}

void XScreenInput::drag (juce::Point<int> from, juce::Point<int> to, const std::function<void()>& midway) const
{
    moveTo (from);
    juce::Thread::sleep (120);
    run ({ "mousedown", "1" });
    for (int step = 1; step <= 8; ++step)
    {
        // Multiplying before dividing makes step 8 land exactly on `to`: a distance of 50 gives 6
        // at step 1 and 50 at step 8.
        moveTo (from + (to - from) * step / 8);
        juce::Thread::sleep (40);
        if (step == 6 && midway)
            midway();
    }
    juce::Thread::sleep (120);
    run ({ "mouseup", "1" });
    juce::Thread::sleep (400);
}

void XScreenInput::key (const juce::String& name) const
{
    run ({ "key", name });
    juce::Thread::sleep (250);
}

void XScreenInput::type (const juce::String& text) const
{
    run ({ "type", "--delay", "20", text });
    juce::Thread::sleep (250);
}

void XScreenInput::typeInto (juce::Point<int> p, const juce::String& text) const
{
    click (p);
    key ("ctrl+a");
    type (text);
}
} // namespace vorel::test
