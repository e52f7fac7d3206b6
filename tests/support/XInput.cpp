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
} // namespace vorel::test
