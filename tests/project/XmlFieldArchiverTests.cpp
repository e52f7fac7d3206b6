#include "ProjectTestUtils.h"

#include "project/XmlFieldArchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
juce::XmlElement elementWith (std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    juce::XmlElement e ("R");
    for (const auto& [name, value] : attributes)
        e.setAttribute (name, value);
    return e;
}

template <typename T>
T readField (juce::XmlElement e, const char* name, T initial)
{
    XmlFieldArchiver archiver (e, true);
    archiver.visit (name, initial);
    return initial;
}
} // namespace

TEST (XmlFieldArchiver, MissingAttributesLeaveZeroOrEmpty)
{
    const auto e = elementWith ({ { "other", "5" } });
    EXPECT_EQ (readField (e, "x", 7), 0);
    EXPECT_EQ (readField (e, "x", (juce::int64) 7), 0);
    EXPECT_EQ (readField (e, "x", true), false);
    EXPECT_EQ (readField (e, "x", 7.0f), 0.0f);
    EXPECT_EQ (readField (e, "x", 7.0), 0.0);
    EXPECT_EQ (readField (e, "x", juce::String ("seven")), juce::String());
}

TEST (XmlFieldArchiver, IntegerAndBooleanText)
{
    struct Case
    {
        const char* text;
        juce::int64 asInt64;
        int asInt;
        bool asBool;
    };
    const Case cases[] {
        { "12abc", 12, 12, true },
        { "   -42", -42, -42, true },
        { "+9", 9, 9, true },
        { "abc", 0, 0, false },
        { "", 0, 0, false },
        { "true", 0, 0, false },
        { "2", 2, 2, true },
        { "4294967297", 4294967297, 1, true },
        { "-2147483649", -2147483649, 2147483647, true },
        { "- 5", 0, 0, false },
    };
    for (const auto& c : cases)
    {
        const auto e = elementWith ({ { "v", c.text } });
        EXPECT_EQ (readField (e, "v", (juce::int64) 99), c.asInt64) << c.text;
        EXPECT_EQ (readField (e, "v", 99), c.asInt) << c.text;
        EXPECT_EQ (readField (e, "v", false), c.asBool) << c.text;
    }
    EXPECT_EQ (parseInt32Saturated ("99999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (parseInt32Saturated ("-99999999999"), std::numeric_limits<int>::min());
    EXPECT_EQ (parseInt32Saturated (" -7x"), -7);
}

TEST (XmlFieldArchiver, NumbersMustBeFinite)
{
    for (const auto* text : { "inf", "-inf", "nan", "NaN", "1e999", "-1e400", "infinity" })
    {
        const auto e = elementWith ({ { "v", text } });
        EXPECT_EQ (thrownMessage ([&] { readField (e, "v", 0.0); }), "Invalid project number") << text;
        EXPECT_EQ (thrownMessage ([&] { readField (e, "v", 0.0f); }), "Invalid project number") << text;
    }
    // Finite as a double but not as a float.
    EXPECT_EQ (thrownMessage ([&] { readField (elementWith ({ { "v", "1e300" } }), "v", 0.0f); }),
               "Invalid project number");

    const std::pair<const char*, double> lenient[] { { "abc", 0.0 }, { "  2.5x", 2.5 }, { "+3", 3.0 },
                                                     { "-0.25", -0.25 }, { "1e-400", 0.0 }, { ".5", 0.5 } };
    for (const auto& [text, value] : lenient)
        EXPECT_EQ (readField (elementWith ({ { "v", text } }), "v", 9.0), value) << text;
}

TEST (XmlFieldArchiver, DoublesAndFloatsRoundTripBitExact)
{
    std::mt19937_64 random (3);
    std::vector<double> doubles { 0.1, -80.0, 1.0 / 3.0, 44100.0, 47999.6, 1e-310, -0.0,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::epsilon() };
    for (int i = 0; i < 2000; ++i)
    {
        const auto bits = random();
        double d;
        std::memcpy (&d, &bits, 8);
        if (std::isfinite (d))
            doubles.push_back (d);
    }

    juce::XmlElement e ("R");
    {
        XmlFieldArchiver writer (e, false);
        for (size_t i = 0; i < doubles.size(); ++i)
        {
            auto d = doubles[i];
            auto f = (float) d;
            writer.visit ("d" + juce::String ((int) i), d);
            if (std::isfinite (f))
                writer.visit ("f" + juce::String ((int) i), f);
        }
    }

    // Through XML text and back.
    auto parsed = juce::parseXML (e.toString());
    ASSERT_NE (parsed, nullptr);
    XmlFieldArchiver reader (*parsed, true);
    for (size_t i = 0; i < doubles.size(); ++i)
    {
        double d = 1.0;
        reader.visit ("d" + juce::String ((int) i), d);
        EXPECT_EQ (std::memcmp (&d, &doubles[i], 8), 0) << doubles[i];
        const auto expectedFloat = (float) doubles[i];
        if (std::isfinite (expectedFloat))
        {
            float f = 1.0f;
            reader.visit ("f" + juce::String ((int) i), f);
            EXPECT_EQ (std::memcmp (&f, &expectedFloat, 4), 0) << expectedFloat;
        }
    }
}

TEST (XmlFieldArchiver, ArraysUseNumberedKeysInOrder)
{
    juce::XmlElement e ("R");
    std::array<float, 12> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float) i * 0.5f;
    std::array<bool, 10> flags {};
    flags[3] = true;
    std::array<juce::String, 10> names;
    names[9] = "SLOT10";
    std::array<std::array<float, 512>, 10> curves {};
    curves[9][511] = -0.75f;
    curves[2][17] = 0.25f;
    {
        XmlFieldArchiver writer (e, false);
        writer.visit ("v", v);
        writer.visit ("flag", flags);
        writer.visit ("name", names);
        writer.visit ("curve", curves);
        int first = 1;
        writer.visit ("v_0", first); // set twice: keeps its place, takes the new value
    }
    ASSERT_EQ (e.getNumAttributes(), 12 + 10 + 10 + 5120);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (e.getAttributeName (i), "v_" + juce::String (i));
    EXPECT_EQ (e.getStringAttribute ("v_0"), "1");
    EXPECT_EQ (e.getStringAttribute ("flag_3"), "1");
    EXPECT_EQ (e.getStringAttribute ("flag_4"), "0");
    EXPECT_EQ (e.getAttributeName (32), "curve_0_0");
    EXPECT_EQ (e.getStringAttribute ("curve_9_511"), "-0.75");
    EXPECT_EQ (e.getStringAttribute ("curve_2_17"), "0.25");

    // v_10 and v_11 missing: they read as 0.
    auto partial = elementWith ({});
    for (int i = 0; i < 10; ++i)
        partial.setAttribute ("v_" + juce::String (i), juce::String (i + 1));
    std::array<float, 12> back;
    back.fill (9.0f);
    XmlFieldArchiver reader (partial, true);
    reader.visit ("v", back);
    EXPECT_EQ (back[9], 10.0f);
    EXPECT_EQ (back[10], 0.0f);
    EXPECT_EQ (back[11], 0.0f);
}

TEST (XmlFieldArchiver, FirstOccurrenceWinsAndIntThroughTemporary)
{
    auto parsed = juce::parseXML ("<R a=\"1\" b=\"3\" a=\"2\"/>");
    ASSERT_NE (parsed, nullptr);
    ASSERT_EQ (parsed->getNumAttributes(), 3);
    XmlFieldArchiver reader (*parsed, true);
    EXPECT_EQ (reader.lookup ("a"), "1");
    EXPECT_EQ (reader.lookup ("zzz"), "");

    enum class Mode { zero, one, two, three };
    Mode mode = Mode::zero;
    reader.visitAsInt ("b", mode);
    EXPECT_EQ (mode, Mode::three);

    juce::XmlElement e ("R");
    XmlFieldArchiver writer (e, false);
    Mode written = Mode::two;
    writer.visitAsInt ("m", written);
    EXPECT_EQ (written, Mode::two);
    EXPECT_EQ (e.getStringAttribute ("m"), "2");
}
