#pragma once

#include "setup/VirtualInstrumentSetupComponent.h"

// The velocity map: one vertical line per velocity layer along a rail from 1 (left) to 127 (right), one
// horizontal line per round robin and a diamond at every crossing. A point is dragged sideways (never onto
// its neighbours) and double-clicked back to its even place; every change is reported through onChange.
class VirtualInstrumentSetupComponent::VelocityMapComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    using Points = std::array<int, 12>;
    using ChangeHandler = std::function<void (bool custom, int minimum, int maximum, int count, const Points& points)>;

    explicit VelocityMapComponent (ChangeHandler onChange);

    ChangeHandler onChange;

    void setState (bool custom, int minimum, int maximum, int count, const Points& points);
    void setPointCount (int count);
    bool isCustom() const noexcept { return custom; }
    void setMixed (bool isMixed);
    void setRoundRobinRows (int rows);
    void setUiScale (float scale);

    int getPointCount() const noexcept { return count; }
    int getMinimum() const noexcept { return minimum; }
    int getMaximum() const noexcept { return maximum; }
    const Points& getPoints() const noexcept { return points; }
    int getActivePoint() const noexcept { return activePoint; }
    bool isMixed() const noexcept { return mixed; }
    int getRoundRobinRows() const noexcept { return rows; }

    // Geometry (component pixels)
    juce::Rectangle<float> plotArea() const;
    float xForVelocity (int velocity) const;
    int velocityAt (float x) const;
    float yForRow (int row) const;
    // The nearest point within 8 x scale of x (the later one on a tie), or -1.
    int pointAt (float x) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void spreadEvenly();
    void changed();

    Points points {};
    float scale = 1.0f;
    int minimum = 1, maximum = 127, count = 5, activePoint = -1, rows = 5;
    bool custom = false, mixed = false;
};
