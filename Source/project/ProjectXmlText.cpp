/*
 * Screens raw project bytes before JUCE's XML parser is given them, and hands back the root
 * element or a null pointer. The file reader loads the bytes for the memory parser, which drops a
 * byte order mark, applies the size, NUL and UTF-8 tests and then runs a structural scan. That
 * scan is a recursive descent over one shared cursor that only moves forward, so each step must
 * leave the cursor just past what it accepted. Text that passes goes on to juce::XmlDocument,
 * which may still reject it.
 */
#include "ProjectXmlText.h"

#include <cstring>

namespace vorel::project
{
namespace
{
// The remaining length is compared first, so memcmp stays inside the range and the data needs no
// terminating NUL.
bool startsWith (const char* p, const char* end, const char* text)
{
    const auto n = std::strlen (text);
    return (size_t) (end - p) >= n && std::memcmp (p, text, n) == 0;
}

// Skips to just after the terminator; false when there is none.
bool skipPast (const char*& p, const char* end, const char* terminator)
{
    const auto n = std::strlen (terminator);
    // On failure p has moved to where fewer than n bytes remain, so a false result cannot be
    // followed by another attempt from the same place.
    for (; (size_t) (end - p) >= n; ++p)
        if (std::memcmp (p, terminator, n) == 0)
        {
            p += n;
            return true;
        }
    return false;
}

// A strict, small well-formedness check: the framework's parser only ever
// sees documents whose every tag is closed in order, whose attribute values
// hold no '<', and whose nesting stays shallow.
class XmlShapeCheck
{
public:
    // An object serves one run: the cursor is used up and the failed flag is not reset.
    XmlShapeCheck (const char* d, size_t n, int depth) : p (d), end (d + n), maxDepth (depth) {}

    bool run()
    {
        skipMisc();
        if (! element (0))
            return false;
        skipMisc();
        // Content left over after the root, such as a second root element or loose text, keeps p
        // short of end and refuses the document.
        return p == end;
    }

private:
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar (char c)
    {
        // Every byte of a multi-byte UTF-8 character is 0x80 or above, so non-ASCII characters
        // count as name characters without being decoded. The cast matters because plain char may
        // be signed.
        const auto u = (unsigned char) c;
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
               || c == '-' || c == '.' || c == ':';
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool name (const char*& start, size_t& length)
    {
        // The name is not copied: start points into the text, which lets an end tag be compared
        // with its start tag later.
        start = p;
        while (p < end && isNameChar (*p))
            ++p;
        length = (size_t) (p - start);
        return length > 0;
    }

    // Comments and processing instructions between elements.
    bool skipMiscOnce()
    {
        skipSpace();
        if (startsWith (p, end, "<!--"))
        {
            p += 4;
            // The comma expression sets failed and still yields false. A plain false means only
            // that there was nothing to skip, while failed makes the following element call
            // refuse.
            return skipPast (p, end, "-->") || (failed = true, false);
        }
        if (startsWith (p, end, "<?"))
        {
            p += 2;
            return skipPast (p, end, "?>") || (failed = true, false);
        }
        return false;
    }

    void skipMisc()
    {
        while (! failed && skipMiscOnce()) {}
    }

    bool element (int depth)
    {
        // The root has depth 0, so a limit of 32 admits depths 0 to 31. The limit also bounds the
        // recursion and with it the stack use.
        if (failed || depth >= maxDepth || p >= end || *p != '<')
            return false;
        ++p;
        const char* tag;
        size_t tagLength;
        if (! name (tag, tagLength))
            return false;

        for (;;)
        {
            // Recorded before the space is skipped, because an attribute must be set apart from
            // what precedes it: a="1"b="2" is refused.
            const auto hadSpace = p < end && isSpace (*p);
            skipSpace();
            if (p >= end)
                return false;
            if (*p == '/')
                return ++p < end && *p++ == '>';
            if (*p == '>')
            {
                ++p;
                break;
            }
            const char* attribute;
            size_t attributeLength;
            if (! hadSpace || ! name (attribute, attributeLength))
                return false;
            skipSpace();
            if (p >= end || *p++ != '=')
                return false;
            skipSpace();
            if (p >= end || (*p != '"' && *p != '\''))
                return false;
            const auto quote = *p++;
            // The value runs to the same kind of quote that opened it; the other kind and '>' are
            // ordinary characters here.
            while (p < end && *p != quote)
                if (*p++ == '<')
                    return false;
            if (p++ >= end)
                return false;
        }

        // Content up to the matching end tag.
        for (;;)
        {
            while (p < end && *p != '<')
                ++p;
            if (p >= end)
                return false;
            if (startsWith (p, end, "</"))
            {
                p += 2;
                const char* closing;
                size_t closingLength;
                // Comparing lengths first stops "ab" from matching "a" and keeps memcmp within the
                // closing name. The match is byte for byte, so case counts.
                if (! name (closing, closingLength) || closingLength != tagLength
                    || std::memcmp (closing, tag, tagLength) != 0)
                    return false;
                skipSpace();
                return p < end && *p++ == '>';
            }
            // Has to come before the general "<!" refusal below, which would otherwise catch CDATA
            // sections and comments too.
            if (startsWith (p, end, "<![CDATA["))
            {
                p += 9;
                if (! skipPast (p, end, "]]>"))
                    return false;
                continue;
            }
            if (startsWith (p, end, "<!--"))
            {
                if (! skipMiscOnce())
                    return false;
                continue;
            }
            // Processing instructions inside elements send the framework's parser into a loop.
            if (startsWith (p, end, "<?"))
                return false;
            if (startsWith (p, end, "<!"))
                return false; // document types, entities and other declarations
            // The cursor is on the child's '<' and, on success, comes back just past the child's
            // end, ready for more content of this element.
            if (! element (depth + 1))
                return false;
        }
    }

    const char* p;
    const char* const end;
    const int maxDepth;
    bool failed = false;
};
} // namespace

bool isAcceptableXmlText (const char* data, size_t size, int maxDepth)
{
    // The size limit comes first and keeps the later casts to int in range. A NUL is refused
    // because a JUCE string ends there, so the parser would see less text than was checked.
    if (size > maxProjectXmlBytes || std::memchr (data, 0, size) != nullptr
        || ! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return false;
    return XmlShapeCheck (data, size, maxDepth).run();
}

std::unique_ptr<juce::XmlElement> parseProjectXml (const void* data, size_t size)
{
    auto* text = static_cast<const char*> (data);
    // The mark is neither white space nor '<', so the structural scan would refuse a document that
    // still began with it.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    if (! isAcceptableXmlText (text, size))
        return nullptr;

    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) size));
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseProjectXmlFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || file.isDirectory() || in.getTotalLength() > (juce::int64) maxProjectXmlBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    // A read that comes up short is refused instead of being parsed as a truncated document.
    if (in.readIntoMemoryBlock (bytes) != (size_t) in.getTotalLength())
        return nullptr;
    return parseProjectXml (bytes.getData(), bytes.getSize());
}

} // namespace vorel::project
