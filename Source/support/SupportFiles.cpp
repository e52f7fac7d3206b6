/*
 * Keeps small JSON files in one support folder and reads values out of them. Reading and writing
 * both get their path from getSupportFile, so an environment variable can move the two together. A
 * read that fails gives a void value, which the typed readers at the end turn into neutral
 * results, so callers can chain the steps without checking each one.
 */
#include "support/SupportFiles.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <cmath>
#include <cstdlib>

namespace vorel::support
{
namespace
{
// The support files are small; anything larger is not one of ours.
constexpr juce::int64 maxJsonFileBytes = 16 * 1024 * 1024;

juce::String testDirectory()
{
    const char* value = std::getenv ("VOREL_SUPPORT_TEST_DIRECTORY");
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

bool isSupportTestDirectorySet()
{
    return testDirectory().isNotEmpty();
}

juce::File getSupportFile (const juce::String& fileName)
{
    const auto test = testDirectory();
    // A relative test path is resolved against the working directory; getChildFile takes an
    // absolute one as it is.
    const auto folder = test.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (test)
                                          : platform::presetsFolder();
    folder.createDirectory();
    return folder.getChildFile (fileName);
}

juce::var readJsonFile (const juce::String& fileName)
{
    const auto file = getSupportFile (fileName);
    // The size is checked before the text is loaded, so an oversized file costs no memory.
    if (! file.existsAsFile() || file.getSize() > maxJsonFileBytes)
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    // The text reader drops a UTF-8 byte-order mark.
    const auto text = in.readEntireStreamAsString();
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return {};
    return parsed;
}

bool writeJsonFile (const juce::String& fileName, const juce::var& value)
{
    // JUCE's JSON writer ends its lines with CR LF already.
    const auto text = juce::JSON::toString (value, false, 15);
    return platform::replaceFileWithText (getSupportFile (fileName), text);
}

juce::String jsonString (const juce::var& object, const juce::Identifier& key)
{
    if (object.getDynamicObject() == nullptr)
        return {};
    const auto& v = object[key];
    return v.isString() ? v.toString() : juce::String();
}

juce::int64 jsonInteger (const juce::var& object, const juce::Identifier& key)
{
    if (object.getDynamicObject() == nullptr)
        return 0;
    const auto& v = object[key];
    if (v.isInt() || v.isInt64())
        return (juce::int64) v;
    if (v.isDouble())
    {
        const double d = (double) v;
        // A double outside the 64-bit range has no defined conversion, so the limit stays under
        // 2^63, about 9.22e18. 3.9 becomes 3, while 1e19 and NaN read as 0.
        if (std::isfinite (d) && std::abs (d) < 9.0e18)
            return (juce::int64) d;
    }
    return 0;
}

double jsonNumber (const juce::var& object, const juce::Identifier& key)
{
    if (object.getDynamicObject() == nullptr)
        return 0.0;
    const auto& v = object[key];
    if (v.isInt() || v.isInt64() || v.isDouble())
    {
        const double d = (double) v;
        return std::isfinite (d) ? d : 0.0;
    }
    return 0.0;
}

bool jsonBool (const juce::var& object, const juce::Identifier& key)
{
    if (object.getDynamicObject() == nullptr)
        return false;
    const auto& v = object[key];
    // Only a real JSON boolean counts: the number 1 and the text "true" both read as false.
    return v.isBool() ? (bool) v : false;
}
} // namespace vorel::support
