/*
 * Draws the about card over the main panel, opens the support link and lets a click elsewhere
 * dismiss the card. The layout is in design units: paint scales the graphics context, mouse
 * positions are divided by the same factor, and the child strip's bounds are multiplied by it.
 * paint also stores the link's rectangle, which the mouse handlers test, so the link reacts only
 * once it has been painted. Whether the card is wanted and how opaque it is live in the editor's
 * state.
 */
#include "editor/AboutOverlayComponent.h"

#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "support/UpdateCheck.h"

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 cream = 0xfff6f1e2, gold = 0xffd5bf7a, cardTint = 0xfff2e8d1;

juce::Rectangle<float> takeTop (juce::Rectangle<float>& area, float h)
{
    // Never takes more than is left: with 10 units remaining, a request for 14 gives 10 and later
    // rows are empty.
    return area.removeFromTop (juce::jmin (h, area.getHeight()));
}

juce::Rectangle<float> takeBottom (juce::Rectangle<float>& area, float h)
{
    return area.removeFromBottom (juce::jmin (h, area.getHeight()));
}

void drawFitted (juce::Graphics& g, juce::Drawable* d, juce::Rectangle<float> box, float opacity)
{
    if (d != nullptr && ! box.isEmpty())
        d->drawWithin (g, box, juce::RectanglePlacement::centred, opacity);
}
} // namespace

AboutOverlayComponent::AboutOverlayComponent (VorelAudioProcessorEditor& owner) : editor (owner)
{
    // The overlay takes clicks itself, so they do not reach the editor beneath, and still lets the
    // action strip receive its own.
    setInterceptsMouseClicks (true, true);
    actions = std::make_unique<AboutActions> (owner.getAudioProcessor());
    addAndMakeVisible (*actions);
}

AboutOverlayComponent::~AboutOverlayComponent() = default;

juce::Rectangle<float> AboutOverlayComponent::cardBounds (juce::Rectangle<int> a)
{
    // Margins of 32 at the sides and 22 above and below: an 800 by 400 panel at the origin gives a
    // card at 32, 22 of 736 by 356. A panel smaller than the margins gives size 0, not a negative
    // one.
    return { (float) a.getX() + 32.0f, (float) a.getY() + 22.0f, (float) juce::jmax (0, a.getWidth() - 64),
             (float) juce::jmax (0, a.getHeight() - 44) };
}

juce::Point<float> AboutOverlayComponent::toDesign (juce::Point<float> pixel) const
{
    // At scale 1.5, pixel 300 is design unit 200. The lower bound avoids a division by zero.
    return pixel / juce::jmax (0.01f, editor.getScaleFactor());
}

void AboutOverlayComponent::setLinkHovered (bool hovered)
{
    // Mouse moves arrive constantly; only a real change sets the cursor and repaints.
    if (hovered == linkHovered)
        return;
    linkHovered = hovered;
    setMouseCursor (hovered ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void AboutOverlayComponent::clearHover() { setLinkHovered (false); }

void AboutOverlayComponent::mouseMove (const juce::MouseEvent& e) { setLinkHovered (supportLinkArea.contains (toDesign (e.position))); }

void AboutOverlayComponent::mouseExit (const juce::MouseEvent&) { setLinkHovered (false); }

void AboutOverlayComponent::mouseDown (const juce::MouseEvent& e)
{
    // Checked first, so a click on the link leaves the card open.
    if (supportLinkArea.contains (toDesign (e.position)))
    {
        openHttpsAddress (support::getSupportPageAddress());
        return;
    }
    if (editor.state().aboutOverlayRequested)
    {
        // Only withdraws the request; the component itself is not hidden here.
        editor.state().aboutOverlayRequested = false;
        repaint();
    }
}

void AboutOverlayComponent::paint (juce::Graphics& g)
{
    const auto area = editor.getLayout().mainPanel;
    // Every colour and image below is multiplied by this, so the whole card fades as one.
    const float a = juce::jlimit (0.0f, 1.0f, editor.state().aboutOverlayAlpha);
    if (area.isEmpty() || a <= 0.0f)
        return;
    g.addTransform (juce::AffineTransform::scale (editor.getScaleFactor()));

    g.setColour (juce::Colours::black.withAlpha (0.72f * a));
    g.fillRect (area);

    const auto card = cardBounds (area);
    g.setColour (juce::Colour (cardTint).withAlpha (0.18f * a));
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (juce::Colour (gold).withAlpha (0.45f * a));
    g.drawRoundedRectangle (card, 10.0f, 1.0f);

    // The same rounding and 28-unit side margin as in resized, so the text and the action strip
    // share their left edge.
    const auto whole = card.toNearestInt().toFloat();
    const float m = juce::jmax (0.0f, whole.getWidth() - 56.0f);
    auto content = juce::Rectangle<float> (whole.getX() + 28.0f, whole.getY() + 12.0f, m, juce::jmax (0.0f, whole.getHeight() - 24.0f));
    const auto& images = editor.getImages();

    // From the bottom: the maker's emblem, a gap, the version block.
    const auto emblemRow = takeBottom (content, 14.0f);
    drawFitted (g, images.makerEmblem.get(),
                juce::Rectangle<float> (46.0f, 14.0f).withCentre ({ card.getCentreX(), emblemRow.getCentreY() }), a);
    takeBottom (content, 4.0f);
    const auto versionBlock = takeBottom (content, 40.0f);
    g.setFont (juce::Font (11.0f));
    g.setColour (juce::Colour (gold).withAlpha (0.95f * a * 0.64f));
    g.drawFittedText (juce::String ("VERSION ") + support::installedVersion,
                      versionBlock.withTrimmedTop (5.0f).withHeight (juce::jmin (15.0f, versionBlock.getHeight())).toNearestInt(),
                      juce::Justification::centred, 1, 0.74f);

    // From the top: the flower, the description, the paragraph, the link.
    const auto flowerRow = takeTop (content, 64.0f);
    drawFitted (g, images.flower.get(), juce::Rectangle<float> (48.0f, 64.0f).withCentre (flowerRow.getCentre()), a);
    takeTop (content, 5.0f);
    const auto descriptionRow = takeTop (content, 32.0f);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (juce::Colour (cream).withAlpha (0.94f * a));
    g.drawFittedText (description,
                      juce::Rectangle<float> (content.getX() + 22.0f, descriptionRow.getY(), juce::jmax (0.0f, m - 44.0f), descriptionRow.getHeight())
                          .toNearestInt(),
                      juce::Justification::centred, 2, 0.82f);
    takeTop (content, 4.0f);
    // The link hangs from this row's bottom edge. For the 800 by 400 panel the row ends at 201, so
    // the link runs from 207 to 222, above the action strip at 317.
    const auto paragraphRow = takeTop (content, 62.0f);
    g.setFont (juce::Font (11.0f));
    g.setColour (juce::Colour (cream).withAlpha (0.72f * a));
    g.drawFittedText (paragraph,
                      juce::Rectangle<float> (content.getX() + 18.0f, paragraphRow.getY(), juce::jmax (0.0f, m - 36.0f), paragraphRow.getHeight())
                          .toNearestInt(),
                      juce::Justification::centred, 5, 0.86f);

    // The link: just below the paragraph, above the action strip.
    supportLinkArea = { content.getX() + (m - 58.0f) / 2.0f, paragraphRow.getBottom() + 6.0f, 58.0f, 15.0f };
    g.setColour (juce::Colour (gold).withAlpha (0.95f * a * (linkHovered ? 1.0f : 0.76f)));
    juce::Font linkFont (11.0f);
    linkFont.setUnderline (true);
    g.setFont (linkFont);
    g.drawText ("Support", supportLinkArea, juce::Justification::centred, false);
}

void AboutOverlayComponent::visibilityChanged()
{
    // A hidden component may get no mouseExit, and the link would still look hovered when the card
    // is shown again.
    if (! isVisible())
        clearHover();
    // Hiding a parent does not change the child's own visible flag, so JUCE does not tell the
    // strip; it is called by hand.
    actions->visibilityChanged();
}

void AboutOverlayComponent::resized()
{
    const float s = editor.getScaleFactor();
    const auto card = cardBounds (editor.getLayout().mainPanel).toNearestInt();
    // The transform in paint does not move child components, so the scale is applied here: at 1.5
    // the height of 42 becomes 63 pixels.
    actions->setBounds (juce::roundToInt ((float) (card.getX() + 28) * s), juce::roundToInt ((float) (card.getY() + 295) * s),
                        juce::roundToInt ((float) juce::jmax (0, card.getWidth() - 56) * s), juce::roundToInt (42.0f * s));
}
} // namespace vorel::ui

//==============================================================================
void VorelAudioProcessorEditor::setAboutOverlayVisible (bool visible)
{
    if (editorState.aboutOverlayRequested == visible)
        return;
    editorState.aboutOverlayRequested = visible;
    // Showing acts at once, but hiding only clears the request and repaints. toFront with false
    // raises the card without taking keyboard focus.
    if (visible)
    {
        clearValueBoxHover();
        aboutOverlay->setVisible (true);
        aboutOverlay->toFront (false);
    }
    repaint();
}
