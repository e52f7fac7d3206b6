#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <memory>

// The artwork and typefaces compiled into the program (Resources/ and Debian's Inter), found by name.
// An identifier is the file name with every character but letters and digits removed, then "_" and the
// extension: "vorel-ui-xl.png" -> "voreluixl_png", "Inter-Bold.otf" -> "InterBold_otf".
namespace vorel::ui
{
// The bytes of a resource, or nullptr with size 0.
const char* getNamedResource (const char* identifier, int& size);
// The source file name of a resource, or nullptr.
const char* getNamedResourceOriginalFilename (const char* identifier);

// A drawable parsed from an SVG or image block; nullptr without bytes.
std::unique_ptr<juce::Drawable> createDrawableFromData (const void* data, int size);
// The first name (identifier or source file name) that resolves and parses.
std::unique_ptr<juce::Drawable> loadEmbeddedDrawable (std::initializer_list<const char*> names);
// The first name that resolves to at least 5 bytes and decodes; an invalid image when none does.
juce::Image loadEmbeddedImage (std::initializer_list<const char*> names);

// The embedded Inter faces, created once for the whole run.
struct EmbeddedTypefaces
{
    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};
const EmbeddedTypefaces& getEmbeddedTypefaces();

// Makes Inter the face of every font created without a family name (JUCE 7 cannot register an in-memory
// font by its family name, so the process-wide default look-and-feel hands out the embedded faces).
void installDefaultTypeface();

// The look-and-feel installed as the default by installDefaultTypeface.
class DefaultLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DefaultLookAndFeel();
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
};

// A fresh copy of a drawable with one colour replaced.
std::unique_ptr<juce::Drawable> recolouredCopy (const juce::Drawable* source, juce::Colour from, juce::Colour to);
} // namespace vorel::ui
