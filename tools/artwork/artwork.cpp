// Draws the editor's background image (Resources/vorel-ui-xl.png) and a preview sheet of the vector icons.
//
//   cmake --build build --target vorel_artwork
//   build/vorel_artwork Resources/vorel-ui-xl.png [preview.png]
//
// The image is drawn for the 200 % scale: 1400 x 1146 pixels for the 700 x 573 design grid.
#include <juce_gui_basics/juce_gui_basics.h>

#include <BinaryData.h>

#include <iostream>

namespace
{
// Sizes in design units. Drawing code uses these units under a scaling transform, while addGrain
// takes real pixels, so its bounds are multiplied by scale: 69 units become 138 rows.
constexpr float designWidth = 700.0f, designHeight = 573.0f, scale = 2.0f;

juce::Font interFont (float height, bool bold)
{
    // Each typeface is built from the embedded font data on the first call and reused; only the
    // height changes between calls.
    static auto regular = juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterRegular_otf,
                                                                   (size_t) VorelBinaryData::InterRegular_otfSize);
    static auto heavy = juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterBold_otf,
                                                                 (size_t) VorelBinaryData::InterBold_otfSize);
    return juce::Font (bold ? heavy : regular).withHeight (height);
}

// A fine horizontal grain: every row a little lighter or darker, every pixel a trace of noise.
void addGrain (juce::Image& image, juce::Rectangle<int> pixels, float rowAmount, float pixelAmount, juce::int64 seed)
{
    // A fixed seed gives the same grain on every run, so an unchanged drawing yields the same
    // picture.
    juce::Random random (seed);
    // Gives direct access to the pixels, so the rectangle has to lie inside the image.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
    {
        // Maps the random range 0 to 1 onto minus rowAmount to plus rowAmount, once per row, which
        // makes the streaks horizontal.
        const float row = (random.nextFloat() - 0.5f) * 2.0f * rowAmount;
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        {
            const float n = row + (random.nextFloat() - 0.5f) * 2.0f * pixelAmount;
            auto c = data.getPixelColour (x, y);
            // The amounts are fractions of the full range. With 0.006 per row and 0.004 per pixel,
            // n stays within 0.01, or 2.55 levels, so a channel moves by 3 at most after rounding.
            // The limit stops near-black values from wrapping round to bright ones. All three
            // channels get the same n, so the grain changes brightness rather than tint.
            auto shift = [n] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v + n * 255.0f)); };
            data.setPixelColour (x, y, juce::Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue())));
        }
    }
}

void fillVertical (juce::Graphics& g, juce::Rectangle<float> area, std::initializer_list<std::pair<float, juce::uint32>> stops)
{
    // The list must not be empty and must run from top to bottom: its first and last colours are
    // pinned to the edges of the area whatever their positions say. Only stops strictly between 0
    // and 1 are added, so 0.46 in the 69 unit header falls about 31.7 units down.
    auto first = *stops.begin(), last = *(stops.end() - 1);
    juce::ColourGradient gradient (juce::Colour (first.second), 0.0f, area.getY(), juce::Colour (last.second), 0.0f, area.getBottom(), false);
    for (auto& s : stops)
        if (s.first > 0.0f && s.first < 1.0f)
            gradient.addColour (s.first, juce::Colour (s.second));
    g.setGradientFill (gradient);
    g.fillRect (area);
}

// A recessed well: dark inside, a shadow along the top edge and a faint lit rim along the bottom.
void drawWell (juce::Graphics& g, juce::Rectangle<float> r, float corner, float depth)
{
    g.setColour (juce::Colour (0xff050606).withAlpha (depth));
    g.fillRoundedRectangle (r, corner);
    // The shadow fades out over 10 units, or half the height for a shallow well, so it never
    // reaches the lower half. A well 53 high uses the full 10.
    juce::ColourGradient shade (juce::Colours::black.withAlpha (0.55f * depth), 0.0f, r.getY(),
                                juce::Colours::transparentBlack, 0.0f, r.getY() + juce::jmin (10.0f, r.getHeight() * 0.5f), false);
    g.setGradientFill (shade);
    g.fillRoundedRectangle (r, corner);
    juce::ColourGradient rim (juce::Colour (0xff000000).withAlpha (0.7f), 0.0f, r.getY(),
                              juce::Colour (0xffd9c186).withAlpha (0.16f), 0.0f, r.getBottom(), false);
    g.setGradientFill (rim);
    g.drawRoundedRectangle (r.reduced (0.25f), corner, 0.7f);
}

juce::Image drawBackground()
{
    // Cleared on creation. The inner scope below ends the first graphics context before addGrain
    // touches the pixels directly, so the bands are finished by then.
    juce::Image image (juce::Image::RGB, (int) (designWidth * scale), (int) (designHeight * scale), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colours::black);

        // Header band
        fillVertical (g, { 0.0f, 0.0f, designWidth, 69.0f }, { { 0.0f, 0xff36332c }, { 0.46f, 0xff1a1916 }, { 1.0f, 0xff060708 } });
        // Footer band
        fillVertical (g, { 0.0f, 546.0f, designWidth, 27.0f }, { { 0.0f, 0xff030405 }, { 0.42f, 0xff13130f }, { 1.0f, 0xff302d27 } });
        // Working area (the editor paints it black; kept dark for any uncovered edge)
        g.setColour (juce::Colour (0xff07090c));
        // 69 plus 477 is 546, exactly where the footer starts, so no gap is left between the
        // bands.
        g.fillRect (0.0f, 69.0f, designWidth, 477.0f);
    }

    // Grain before the crisp details
    addGrain (image, { 0, 0, image.getWidth(), (int) (69 * scale) }, 0.006f, 0.004f, 7);
    // The footer starts at pixel row 1092 and takes the remaining 54 rows. Its own seed keeps it
    // from repeating the header's pattern.
    addGrain (image, { 0, (int) (546 * scale), image.getWidth(), image.getHeight() - (int) (546 * scale) }, 0.006f, 0.004f, 11);

    // A new context starts without the earlier transform, so the scale is applied again.
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    // Edge lights of the bands
    g.setColour (juce::Colour (0xfff6e7c2).withAlpha (0.09f));
    g.fillRect (0.0f, 0.0f, designWidth, 0.6f);
    g.setColour (juce::Colour (0xff000000).withAlpha (0.8f));
    g.fillRect (0.0f, 68.0f, designWidth, 1.0f);
    g.setColour (juce::Colour (0xffd9c186).withAlpha (0.10f));
    // Ends at 68, where the dark line begins, so the light sits directly on top of it.
    g.fillRect (0.0f, 67.4f, designWidth, 0.6f);
    g.setColour (juce::Colour (0xb8252a2e));
    g.fillRect (0.0f, 546.0f, designWidth, 1.0f);
    g.setColour (juce::Colour (0xfff6e7c2).withAlpha (0.05f));
    g.fillRect (0.0f, 572.4f, designWidth, 0.6f);

    // Wells behind the level display and the source carousel
    drawWell (g, { 248.5f, 8.5f, 222.0f, 53.0f }, 5.0f, 0.95f);
    // The lower depth weakens the fill and the top shadow, here to 0.55 times 0.45, about 0.25
    // alpha; the rim does not depend on it.
    drawWell (g, { 478.5f, 10.5f, 210.0f, 52.0f }, 5.0f, 0.45f);

    // A soft glow under the product emblem
    juce::ColourGradient glow (juce::Colour (0xffd9c186).withAlpha (0.07f), 89.0f, 35.0f,
                               juce::Colours::transparentBlack, 89.0f + 80.0f, 35.0f, true);
    // The gradient is radial, centred at 89, 35 with a radius of 80. It fades out by x = 169, well
    // inside the filled width, while the rectangle cuts it off above and below to stay within the
    // header.
    g.setGradientFill (glow);
    g.fillRect (0.0f, 0.6f, 240.0f, 67.0f);

    // Small mounting marks at the ends of the header
    for (float x : { 9.0f, 691.0f })
    {
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        // Offsetting by half the diameter centres the mark on x and on y = 35.
        g.fillEllipse (x - 2.2f, 32.8f, 4.4f, 4.4f);
        g.setColour (juce::Colour (0xffd9c186).withAlpha (0.22f));
        g.drawEllipse (x - 2.2f, 32.8f, 4.4f, 4.4f, 0.5f);
    }

    // Footer caption
    g.setColour (juce::Colour (0xffd9c186).withAlpha (0.34f));
    g.setFont (interFont (7.5f, true));
    g.drawText ("VOREL", juce::Rectangle<float> (14.0f, 553.0f, 40.0f, 12.0f), juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xff86c1d9).withAlpha (0.28f));
    g.setFont (interFont (7.0f, false));
    g.drawText ("DRUM INSTRUMENT BUILDER", juce::Rectangle<float> (44.0f, 553.0f, 160.0f, 12.0f), juce::Justification::centredLeft, false);
    return image;
}

// The icons on a grey board at eight times their size, to look at.
juce::Image drawPreview (const juce::File& resources)
{
    const juce::StringArray names { "vorel.svg", "talver-logo.svg", "vorel-flower.svg", "smiley.svg", "icon-import.svg",
                                    "icon-export.svg", "icon-settings.svg", "icon-phase.svg", "source-live.svg",
                                    "source-file.svg", "source-virtual.svg", "source-arrow-left.svg", "source-arrow-right.svg" };
    // Five columns by three rows give 15 cells for the 13 names; a list longer than 15 needs a
    // taller image.
    const int cell = 260;
    juce::Image image (juce::Image::RGB, cell * 5, cell * 3, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff202124));
    for (int i = 0; i < names.size(); ++i)
    {
        // Fills row by row: index 7 gives column 2, row 1, so its cell starts at 520, 260.
        const juce::Rectangle<float> box ((float) (i % 5 * cell), (float) (i / 5 * cell), (float) cell, (float) cell);
        g.setColour (juce::Colour (0xff101113));
        g.fillRect (box.reduced (6.0f));
        // The result is null when a file is missing or cannot be read; the cell then still shows
        // its box and name, which tells which icon failed.
        if (auto drawable = juce::Drawable::createFromImageFile (resources.getChildFile (names[i])))
        {
            // Only parts that are exactly black are recoloured, since they would hardly show on
            // the dark box.
            drawable->replaceColour (juce::Colours::black, juce::Colour (0xff00c179));
            drawable->drawWithin (g, box.reduced (30.0f, 40.0f), juce::RectanglePlacement::centred, 1.0f);
        }
        g.setColour (juce::Colours::white);
        g.setFont (interFont (14.0f, false));
        g.drawText (names[i], box.reduced (10.0f).removeFromBottom (20.0f), juce::Justification::centred, false);
    }
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so an old image has to go first or the new
    // data would land behind it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The stream is checked first, so nothing is encoded when the file could not be opened.
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    // Exit codes: 2 for a missing argument, 1 when an image cannot be written, 0 on success.
    if (argc < 2)
    {
        std::cerr << "usage: vorel_artwork background.png [preview.png]\n";
        return 2;
    }
    // Has to exist before any fonts or images are used, and stays alive until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    // Relative paths start from the working directory; getChildFile also accepts an absolute path.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! writePng (drawBackground(), target))
        return 1;
    // The icons are looked up in the folder of the background image, so the preview shows them
    // only if the first argument points into the folder that holds the SVG files. The background
    // is already written if this step fails.
    if (argc > 2
        && ! writePng (drawPreview (target.getParentDirectory()), juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])))
        return 1;
    return 0;
}
