/*
 * Finds artwork among the resources compiled into the program, decodes it to drawables or images,
 * and makes the embedded Inter faces the default typeface. The loaders try their names in order
 * through findResource and move on when one does not resolve or decode. The faces are created once
 * and shared; the default look-and-feel hands them out to fonts, and a holder that JUCE deletes at
 * shutdown owns it.
 */
#include "editor/EditorResources.h"

#include <BinaryData.h>

#include <cstring>

namespace vorel::ui
{
const char* getNamedResource (const char* identifier, int& size)
{
    size = 0;
    if (identifier == nullptr || *identifier == 0)
        return nullptr;
    return VorelBinaryData::getNamedResource (identifier, size);
}

const char* getNamedResourceOriginalFilename (const char* identifier)
{
    return identifier != nullptr ? VorelBinaryData::getNamedResourceOriginalFilename (identifier) : nullptr;
}

namespace
{
// A name is an identifier, else the source file name of one.
const char* findResource (const char* name, int& size)
{
    if (auto* data = getNamedResource (name, size))
        return data;
    // getNamedResource accepts a null name, but strcmp below does not.
    if (name == nullptr)
        return nullptr;
    // "vorel-ui-xl.png" is no identifier, so it is compared with each source file name until the
    // entry "voreluixl_png" matches. The comparison is case-sensitive.
    for (int i = 0; i < VorelBinaryData::namedResourceListSize; ++i)
    {
        const char* id = VorelBinaryData::namedResourceList[i];
        if (const char* file = VorelBinaryData::getNamedResourceOriginalFilename (id); file != nullptr && std::strcmp (file, name) == 0)
            return getNamedResource (id, size);
    }
    size = 0;
    return nullptr;
}
} // namespace

std::unique_ptr<juce::Drawable> createDrawableFromData (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return nullptr;
    // Still null when the bytes are neither an SVG nor a decodable image, so callers must test the
    // result.
    return juce::Drawable::createFromImageData (data, (size_t) size);
}

std::unique_ptr<juce::Drawable> loadEmbeddedDrawable (std::initializer_list<const char*> names)
{
    for (auto* name : names)
    {
        int size = 0;
        if (auto* data = findResource (name, size))
            if (auto drawable = createDrawableFromData (data, size))
                return drawable;
    }
    return nullptr;
}

juce::Image loadEmbeddedImage (std::initializer_list<const char*> names)
{
    for (auto* name : names)
    {
        int size = 0;
        auto* data = findResource (name, size);
        if (data == nullptr || size < 5)
            continue;
        if (auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size); image.isValid())
            return image;
    }
    return {};
}

// Either face can be null if it could not be created, which is why the users below test both.
const EmbeddedTypefaces& getEmbeddedTypefaces()
{
    // Thread-safe one-time creation; kept until the program ends.
    static const EmbeddedTypefaces faces {
        juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterRegular_otf, (size_t) VorelBinaryData::InterRegular_otfSize),
        juce::Typeface::createSystemTypefaceFor (VorelBinaryData::InterBold_otf, (size_t) VorelBinaryData::InterBold_otfSize)
    };
    return faces;
}

DefaultLookAndFeel::DefaultLookAndFeel()
{
    // Serves the base class's lookup, which puts this name in place of the default sans-serif one
    // when the override below passes a font on.
    setDefaultSansSerifTypefaceName ("Inter");
}

juce::Typeface::Ptr DefaultLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& faces = getEmbeddedTypefaces();
    const auto name = font.getTypefaceName();
    // Matches both JUCE's placeholder for the default sans-serif font and the literal name. Only
    // the weight is examined, so an italic Inter font gets the upright face.
    if (faces.regular != nullptr && faces.bold != nullptr
        && (name == juce::Font::getDefaultSansSerifFontName() || name == "Inter"))
        return font.isBold() ? faces.bold : faces.regular;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

namespace
{
// Owns the default look-and-feel until JUCE shuts down.
struct DefaultLookAndFeelHolder : private juce::DeletedAtShutdown
{
    DefaultLookAndFeelHolder() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    // Resets the default only while it is still this object, leaving one installed later alone.
    // The member is destroyed after this body, so JUCE keeps no pointer to it.
    ~DefaultLookAndFeelHolder() override
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }
    DefaultLookAndFeel lookAndFeel;
};
} // namespace

void installDefaultTypeface()
{
    const auto& faces = getEmbeddedTypefaces();
    if (faces.regular == nullptr || faces.bold == nullptr)
        return;
    // A repeated call stops here and creates no second holder.
    if (dynamic_cast<DefaultLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr)
        return;
    // The base class registers the object on construction, and JUCE deletes it at shutdown.
    new DefaultLookAndFeelHolder();
    // Drops typefaces cached before the switch, which fonts would otherwise go on using.
    juce::Typeface::clearTypefaceCache();
}

std::unique_ptr<juce::Drawable> recolouredCopy (const juce::Drawable* source, juce::Colour from, juce::Colour to)
{
    if (source == nullptr)
        return nullptr;
    auto copy = source->createCopy();
    copy->replaceColour (from, to);
    return copy;
}
} // namespace vorel::ui
