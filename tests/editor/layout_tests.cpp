// The design grid, its three scales and the rectangles of the layout.
#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

using namespace vorel::ui;
using R = juce::Rectangle<int>;

// Checks that both helpers agree with the design grid of 700 x 573 units. Window sizes that do not
// fall on whole pixels go up to the next one: at 150 % the height is 573 x 1.5 = 859.5, so the
// window is 860 pixels high.
TEST (EditorLayout, SizesAndPixelRectanglesAtTheThreeScales)
{
    EXPECT_EQ (editorBoundsForScale (0), R (0, 0, 700, 573));
    EXPECT_EQ (editorBoundsForScale (1), R (0, 0, 1050, 860));
    EXPECT_EQ (editorBoundsForScale (2), R (0, 0, 1400, 1146));
    EXPECT_EQ (editorBoundsForScale (7), R (0, 0, 700, 573)) << "another index counts as 100 %";

    struct Case
    {
        R design;
        float scale;
        R pixels;
    };
    // The expected pixels round outward: left and top go down, right and bottom go up, and the
    // size is the difference. For x = 483 and width 200 at 1.5, the left edge 724.5 becomes 724
    // and the right edge 1024.5 becomes 1025, so the width is 301 and not 300. Rounding position
    // and size separately would give other numbers here.
    const Case cases[] = {
        { { 7, 284, 73, 29 }, 1.0f, { 7, 284, 73, 29 } },
        { { 7, 284, 73, 29 }, 1.5f, { 10, 426, 110, 44 } },
        { { 7, 284, 73, 29 }, 2.0f, { 14, 568, 146, 58 } },
        { { 84, 284, 73, 29 }, 1.5f, { 126, 426, 110, 44 } }, // the neighbour starts where the box ended
        { { 483, 14, 200, 27 }, 1.5f, { 724, 21, 301, 41 } },
        { { 0, 0, 700, 573 }, 1.5f, { 0, 0, 1050, 860 } },
        { { 163, 76, 527, 463 }, 2.0f, { 326, 152, 1054, 926 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (scaledBounds (c.design, c.scale), c.pixels) << c.design.toString() << " at " << c.scale;
    // The way back from pixels to design units is a plain division without rounding: 300 / 1.5 =
    // 200 and 150 / 1.5 = 100.
    EXPECT_EQ (toLogicalPoint ({ 300.0f, 150.0f }, 1.5f), juce::Point<float> (200.0f, 100.0f));
}

TEST (EditorLayout, TheFixedRectanglesOfTheStandaloneLayout)
{
    const auto l = EditorLayout::compute ({});
    // Each entry holds the computed rectangle first and the expected one second. The rectangles
    // hang together: control rows are 29 high with a gap of 4, so they start at 284, 317 and 350,
    // and the cell panel follows at 383. Panel and grid both end at 539, so moving one row means
    // moving what lies below it.
    const std::pair<const char*, std::pair<R, R>> table[] = {
        { "main panel", { l.mainPanel, { 0, 69, 700, 477 } } },
        { "emblem", { l.emblem, { 24, 10, 130, 50 } } },
        { "header display", { l.headerDisplay, { 251, 11, 217, 48 } } },
        { "learn", { l.learnButton, { 335, 45, 48, 10 } } },
        { "help", { l.helpButton, { 657, 552, 16, 16 } } },
        { "ui scale", { l.uiScaleButton, { 677, 552, 16, 16 } } },
        { "settings", { l.settingsButton, { 637, 552, 16, 16 } } },
        { "project", { l.projectButton, { 275, 552, 150, 14 } } },
        { "source selector", { l.sourceSelector, { 483, 14, 200, 27 } } },
        { "slots 1-5", { l.slotBankButtons[0], { 7, 269, 73, 13 } } },
        { "slots 6-10", { l.slotBankButtons[1], { 84, 269, 73, 13 } } },
        { "retrigger", { l.retriggerBox, { 7, 284, 73, 29 } } },
        { "transport", { l.transportButton, { 84, 284, 73, 29 } } },
        { "velocity", { l.velocityBox, { 7, 317, 73, 29 } } },
        { "playback", { l.playbackModeButton, { 84, 317, 73, 29 } } },
        { "round robin", { l.roundRobinBox, { 7, 350, 73, 29 } } },
        { "reset", { l.resetButton, { 84, 350, 73, 29 } } },
        { "cell panel", { l.infoPanel, { 7, 383, 150, 156 } } },
        { "grid", { l.grid, { 163, 76, 527, 463 } } },
        { "import (plug-in only)", { l.importButton, {} } },
        { "export (plug-in only)", { l.exportButton, {} } },
    };
    for (const auto& [name, rects] : table)
        EXPECT_EQ (rects.first, rects.second) << name;

    // The first field of the state set to false selects the plug-in layout, where import and
    // export get room. In the standalone table above both must stay empty rectangles.
    EditorLayout plugIn = EditorLayout::compute ({ false });
    EXPECT_EQ (plugIn.importButton, R (532, 20, 68, 28));
    EXPECT_EQ (plugIn.exportButton, R (608, 20, 68, 28));
}

TEST (EditorLayout, ReviewRowsAndTheExpandedCellPanel)
{
    // In review the rows shrink to make space for more of them, while the cell panel's bottom
    // stays at 539. With accept, four steps of 21 + 2 lead from 284 to 376, and 376 + 163 = 539.
    LayoutState review;
    review.reviewActive = true;
    review.canAcceptReview = true;
    auto l = EditorLayout::compute (review);
    EXPECT_EQ (l.rowHeight, 21);
    EXPECT_EQ (l.rowGap, 2);
    EXPECT_EQ (l.retriggerBox, R (7, 284, 73, 21));
    EXPECT_EQ (l.velocityBox, R (7, 307, 73, 21));
    EXPECT_EQ (l.roundRobinBox, R (7, 330, 73, 21));
    EXPECT_EQ (l.infoPanel, R (7, 376, 150, 163)) << "one more row for the accept action";

    // Without accept there are three steps of 26 + 4, so the panel starts at 374 and is 165 high,
    // again ending at 539. The layout is a result computed from the state passed in, so it has to
    // be computed again after the change.
    review.canAcceptReview = false;
    l = EditorLayout::compute (review);
    EXPECT_EQ (l.rowHeight, 26);
    EXPECT_EQ (l.rowGap, 4);
    EXPECT_EQ (l.infoPanel, R (7, 374, 150, 165));

    LayoutState expanded;
    // The expanded panel runs under the grid to the grid's right edge, 7 + 683 = 163 + 527 = 690.
    // The grid gives up height for it and keeps a gap of 4 above the panel's top at 383.
    expanded.cellPanelExpanded = true;
    l = EditorLayout::compute (expanded);
    EXPECT_EQ (l.infoPanel, R (7, 383, 683, 156));
    EXPECT_EQ (l.grid, R (163, 76, 527, 303)) << "bottom at 379";
}

TEST (EditorLayout, OnlyTheVisibleBankHasSlotRectangles)
{
    for (int bank : { 0, 1 })
    {
        LayoutState s;
        s.slotBank = bank;
        const auto l = EditorLayout::compute (s);
        for (int slot = 0; slot < 10; ++slot)
        {
            // Integer division gives the bank: slots 0 to 4 belong to bank 0, slots 5 to 9 to bank
            // 1. Rectangles of the other bank must be empty.
            const bool shown = slot / 5 == bank;
            const auto i = (size_t) slot;
            EXPECT_EQ (l.slots.tabs[i].isEmpty(), ! shown) << slot;
            EXPECT_EQ (l.slots.gain[i].isEmpty(), ! shown) << slot;
            if (! shown)
                continue;
            // The row within the bank sets the height, so slots 2 and 7 share one place. For slot
            // 7, y = 79 + 39 x 2 = 157 and its tab spans 154 to 189, 4 above the next tab at 193.
            const int y = 79 + 39 * (slot % 5);
            EXPECT_EQ (l.slots.tabs[i], R (7, y - 3, 134, 35));
            EXPECT_EQ (l.slots.names[i], R (11, y + 17, 78, 11));
            EXPECT_EQ (l.slots.leads[i], R (48, y, 14, 14));
            EXPECT_EQ (l.slots.polarity[i], R (85, y + 2, 8, 10));
            EXPECT_EQ (l.slots.solo[i], R (97, y, 17, 14));
            EXPECT_EQ (l.slots.mute[i], R (118, y, 17, 14));
            EXPECT_EQ (l.slots.gain[i], R (96, y + 17, 38, 11));
            // The panel strip is the same for every slot of the bank and covers all five tabs,
            // from 76 to 267, where the fifth tab ends.
            EXPECT_EQ (l.slots.panel[i], R (145, 76, 10, 191));
        }
    }
}

TEST (EditorLayout, HeaderButtonsHugTheirCaptions)
{
    // Text sizes round up to whole units, at least 1, and the box is centred with integer halves:
    // 30.2 becomes 31, and 529 - 15 gives x = 514.
    EXPECT_EQ (headerTextButtonBounds (30.2f, 12.9f, 529), R (529 - 31 / 2, 54 - 13 / 2, 31, 13));
    EXPECT_EQ (headerTextButtonBounds (0.4f, 1.0f, 100), R (100, 54, 1, 1)) << "sizes below 2 count as 1";
    EXPECT_EQ (headerTextButtonBounds (0.0f, 1.5f, 100), R (100, 53, 1, 2));
    // Caption widths depend on the font, so only their order and centre are checked. The centre
    // may be off by one because an odd size has no whole half.
    const auto live = measureHeaderTextButton ("LIVE", 586);
    const auto import = measureHeaderTextButton ("IMPORT", 586);
    EXPECT_GT (import.getWidth(), live.getWidth());
    EXPECT_NEAR (live.getCentreX(), 586, 1);
    EXPECT_NEAR (live.getCentreY(), 54, 1);
}
