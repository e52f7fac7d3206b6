#include "export/dki/DkiFormat.h"
#include "export/PackageKey.h"

#include "DkiTestReader.h"
#include "ExportTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace talver::dki;

namespace
{
std::vector<std::uint8_t> fromHex (const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back ((std::uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));
    return out;
}

Identity identity (std::uint8_t seed)
{
    Identity id {};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = (std::uint8_t) (seed + i);
    return id;
}

InstrumentDescription makeDescription (int layers, int rrs, std::uint8_t channels, std::uint64_t frames)
{
    InstrumentDescription d;
    d.identityA = identity (1);
    d.identityB = identity (101);
    d.text1 = "Kit";
    d.text2 = "Kit";
    d.sampleRate = 48000;
    d.channels = channels;
    d.velocityLayers = (std::uint8_t) layers;
    d.roundRobins = (std::uint8_t) rrs;
    d.velocityZones.clear();
    for (int i = 1; i <= layers; ++i)
        d.velocityZones.push_back ((std::uint8_t) ((i * 127 * 2 + layers) / (2 * layers)));
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rrs; ++r)
            d.cells.push_back ({ (std::uint8_t) l, (std::uint8_t) r, frames, 0 });
    return d;
}

// A deterministic source: the value depends on cell, frame and channel and covers the PCM24 range.
std::int32_t testSample (std::uint64_t cell, std::uint64_t frame, std::size_t channel)
{
    const auto x = (std::uint32_t) (cell * 2654435761u + frame * 40503u + channel * 9973u);
    return (std::int32_t) (x % 16777216u) - 8388608;
}

AudioSource patternSource (std::uint8_t channels)
{
    return [channels] (std::uint64_t cell, std::uint64_t first, std::uint32_t count, std::int32_t* out)
    {
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                *out++ = testSample (cell, first + i, c);
    };
}

WrappingKey testKey()
{
    WrappingKey key {};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = (std::uint8_t) (0xa0 + i);
    return key;
}

std::string pathIn (const juce::File& folder, const char* name)
{
    return folder.getChildFile (name).getFullPathName().toStdString();
}

template <typename Fn>
void expectError (Fn&& fn, int code, const std::string& message)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected \"" << message << "\"";
    }
    catch (const Error& e)
    {
        EXPECT_EQ (e.getCode(), code) << e.what();
        EXPECT_EQ (std::string (e.what()), message);
    }
}
} // namespace

TEST (DkiFormat, XChaChaPoly1305KnownAnswerVector)
{
    const std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                                  "future, sunscreen would be it.";
    std::uint8_t key[32], nonce[24];
    for (int i = 0; i < 32; ++i)
        key[i] = (std::uint8_t) (0x80 + i);
    for (int i = 0; i < 24; ++i)
        nonce[i] = (std::uint8_t) (0x40 + i);
    const auto aad = fromHex ("50515253c0c1c2c3c4c5c6c7");

    const auto expectedCipher = fromHex ("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                                         "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                                         "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                                         "21f9664c97637da9768812f615c68b13b52e");
    const auto expectedTag = fromHex ("c0875924c1c7987947deafd8780acf49");

    std::vector<std::uint8_t> cipher (plaintext.size());
    std::uint8_t tag[16];
    encryptChunk (key, nonce, aad.data(), aad.size(), reinterpret_cast<const std::uint8_t*> (plaintext.data()),
                  plaintext.size(), cipher.data(), tag);

    EXPECT_EQ (cipher, expectedCipher);
    EXPECT_EQ (std::vector<std::uint8_t> (tag, tag + 16), expectedTag);
}

TEST (DkiFormat, ValidateRefusesBrokenDescriptions)
{
    struct Case
    {
        const char* what;
        std::function<void (InstrumentDescription&)> change;
        int code;
        const char* message;
    };

    const Case cases[] = {
        { "identity A zero", [] (auto& d) { d.identityA = {}; }, 0, "Missing DKI identity" },
        { "identity B zero", [] (auto& d) { d.identityB = {}; }, 0, "Missing DKI identity" },
        { "text 1 empty", [] (auto& d) { d.text1.clear(); }, 0, "Invalid DKI UTF-8 metadata" },
        { "text 1 of 1025 bytes", [] (auto& d) { d.text1 = std::string (1025, 'a'); }, 0, "Invalid DKI UTF-8 metadata" },
        { "line feed", [] (auto& d) { d.text1 = "a\nb"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "replacement char", [] (auto& d) { d.text2 = "\xef\xbf\xbd"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "overlong", [] (auto& d) { d.text3 = "\xc0\xaf"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "surrogate", [] (auto& d) { d.text3 = "\xed\xa0\x80"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "truncated", [] (auto& d) { d.text2 = "a\xe2\x82"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "DEL", [] (auto& d) { d.text1 = "a\x7f"; }, 0, "Invalid DKI UTF-8 metadata" },
        { "rate low", [] (auto& d) { d.sampleRate = 7999; }, 0, "Invalid DKI sample rate" },
        { "rate high", [] (auto& d) { d.sampleRate = 384001; }, 0, "Invalid DKI sample rate" },
        { "three channels", [] (auto& d) { d.channels = 3; }, 0, "DKI requires mono or stereo" },
        { "eleven mics", [] (auto& d) { d.microphones.assign (11, Microphone { "m", 1 }); d.channels = 11; }, 0, "DKM supports up to ten microphones" },
        { "pcm gain", [] (auto& d) { d.microphones = { { "m", 2 } }; d.pcmGain = 96000001; }, 0, "Invalid DKM PCM gain" },
        { "mic no name", [] (auto& d) { d.microphones = { { "", 2 } }; }, 0, "Invalid DKM microphone" },
        { "mic 3 channels", [] (auto& d) { d.microphones = { { "m", 3 } }; }, 0, "Invalid DKM microphone" },
        { "mic gain", [] (auto& d) { d.microphones = { { "m", 2, 24001 } }; }, 0, "Invalid DKM mix parameters" },
        { "mic mix", [] (auto& d) { d.microphones = { { "m", 2, 0, -1000001 } }; }, 0, "Invalid DKM mix parameters" },
        { "mic layout", [] (auto& d) { d.microphones = { { "a", 2 }, { "b", 1 } }; }, 0, "DKM channel layout mismatch" },
        { "13 layers", [] (auto& d) { d.velocityLayers = 13; }, 0, "DKI matrix exceeds 12 x 12" },
        { "0 rr", [] (auto& d) { d.roundRobins = 0; }, 0, "DKI matrix exceeds 12 x 12" },
        { "missing cell", [] (auto& d) { d.cells.pop_back(); }, 0, "DKI requires a complete matrix" },
        { "zones 64,126", [] (auto& d) { d.velocityZones = { 64, 126 }; }, 0, "MIDI zones must cover 1..127" },
        { "zones 0,127", [] (auto& d) { d.velocityZones = { 0, 127 }; }, 0, "Invalid MIDI velocity zones" },
        { "zones count", [] (auto& d) { d.velocityZones = { 64, 64, 127 }; }, 0, "Invalid MIDI velocity zones" },
        { "zones order", [] (auto& d) { d.velocityZones = { 127, 127 }; }, 0, "Invalid MIDI velocity zones" },
        { "swapped cells", [] (auto& d) { std::swap (d.cells[1], d.cells[2]); }, 0, "Duplicate, missing or unordered DKI coordinates" },
        { "zero frames", [] (auto& d) { d.cells[3].frames = 0; }, 0, "Invalid DKI frame bounds" },
        { "frame position", [] (auto& d) { d.cells[0].framePosition = d.cells[0].frames; }, 0, "Invalid DKI frame bounds" },
        { "too long", [] (auto& d) { d.cells[0].frames = 48000ull * 600 + 1; }, 4, "DKI sample is too long" },
    };

    const auto valid = makeDescription (2, 3, 2, 1000);
    EXPECT_EQ (valid.validate ({}), 6u * 1000 * 2 * 4);

    auto dkm = valid;
    dkm.channels = 3;
    dkm.microphones = { { "a", 2 }, { "b", 1 } };
    EXPECT_NO_THROW (dkm.validate ({}));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto d = valid;
        c.change (d);
        expectError ([&] { d.validate ({}); }, c.code, c.message);
    }

    Limits small;
    small.maxDecodedBytes = 6u * 1000 * 2 * 4 - 1;
    expectError ([&] { valid.validate (small); }, 4, "DKI exceeds decoded memory limit");

    auto atLimit = valid;
    atLimit.cells[0].frames = 48000ull * 600;
    EXPECT_NO_THROW (atLimit.validate ({}));
}

TEST (DkiFormat, WrittenPackageReadsBackWithEveryChunkBoundary)
{
    const auto folder = vorel::test::freshFolder ("dki-roundtrip");
    const auto key = testKey();

    struct Case
    {
        std::uint8_t channels;
        std::uint64_t frames;
        std::uint64_t audioBytesPerCell;
    };
    const Case cases[] = {
        { 2, 16384, 16384 * 2 * 3 + 16 },
        { 1, 16385, 16385 * 3 + 2 * 16 },
        { 2, 20000, 120032 },
        { 1, 1, 3 + 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        auto d = makeDescription (2, 3, c.channels, c.frames);
        d.text3 = "Überkit ✓";
        const auto target = pathIn (folder, ("p" + std::to_string (c.frames) + ".dki").c_str());

        writeInstrumentFile (target, d, patternSource (c.channels), 1, key, {}, {});

        const auto manifest = buildManifest (d);
        const auto bytes = vorel::test::readFileBytes (target);
        EXPECT_EQ (bytes.size(), 160 + manifest.size() + 16 + 6 * c.audioBytesPerCell);
        EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 8), std::string ("TLVRDKI\x1a"));

        const auto decoded = vorel::test::readPackageBytes (bytes, vorel::test::keyStoreWith (key));
        EXPECT_EQ (decoded.description, d);
        EXPECT_EQ (decoded.keyId, 1u);
        ASSERT_EQ (decoded.cellSamples.size(), 6u);
        bool same = true;
        for (std::size_t cell = 0; cell < 6; ++cell)
            for (std::uint64_t f = 0; f < c.frames; ++f)
                for (std::size_t ch = 0; ch < c.channels; ++ch)
                    same = same && decoded.cellSamples[cell][f * c.channels + ch] == testSample (cell, f, ch);
        EXPECT_TRUE (same);
    }

    EXPECT_EQ (vorel::test::relativeFilesBelow (folder).size(), 4);
}

TEST (DkiFormat, DkmPackageCarriesMicrophonesAndGain)
{
    const auto folder = vorel::test::freshFolder ("dkm-roundtrip");
    auto d = makeDescription (1, 2, 3, 500);
    d.microphones = { { "Kick In", 2, -1500, 0, true, false }, { "Mic 2", 1, 24000, 0, false, true } };
    d.pcmGain = 3621825;
    const auto target = pathIn (folder, "kit.dkm");

    writeInstrumentFile (target, d, patternSource (3), 1, testKey(), {}, {});

    const auto decoded = vorel::test::readPackage (target, vorel::test::keyStoreWith (testKey()));
    EXPECT_EQ (decoded.description, d);
    const auto bytes = vorel::test::readFileBytes (target);
    EXPECT_EQ (bytes[6], 'M');
}

TEST (DkiFormat, EveryFlippedByteIsRejected)
{
    const auto folder = vorel::test::freshFolder ("dki-flip");
    const auto key = testKey();
    auto d = makeDescription (1, 2, 1, 40);
    d.microphones = { { "m", 1 } };
    d.channels = 1;
    const auto target = pathIn (folder, "small.dkm");
    writeInstrumentFile (target, d, patternSource (1), 1, key, {}, {});

    const auto original = vorel::test::readFileBytes (target);
    ASSERT_NO_THROW (vorel::test::readPackageBytes (original, vorel::test::keyStoreWith (key)));

    int accepted = 0;
    for (std::size_t i = 0; i < original.size(); ++i)
    {
        for (std::uint8_t mask : { (std::uint8_t) 0x01, (std::uint8_t) 0x80 })
        {
            auto bytes = original;
            bytes[i] ^= mask;
            try
            {
                vorel::test::readPackageBytes (bytes, vorel::test::keyStoreWith (key));
                ++accepted;
                ADD_FAILURE() << "byte " << i << " flipped was accepted";
            }
            catch (const Error&)
            {
            }
        }
    }
    EXPECT_EQ (accepted, 0);

    // A truncated file, a longer one and a wrong key are rejected too.
    auto shorter = original;
    shorter.pop_back();
    EXPECT_THROW (vorel::test::readPackageBytes (shorter, vorel::test::keyStoreWith (key)), Error);
    auto longer = original;
    longer.push_back (0);
    EXPECT_THROW (vorel::test::readPackageBytes (longer, vorel::test::keyStoreWith (key)), Error);
    auto otherKey = key;
    otherKey[0] ^= 1;
    expectError ([&] { vorel::test::readPackageBytes (original, vorel::test::keyStoreWith (otherKey)); }, 2,
                 "DKI key unwrap failed");
}

TEST (DkiFormat, WriterRefusalsLeaveNoFile)
{
    const auto folder = vorel::test::freshFolder ("dki-refusals");
    const auto key = testKey();
    const auto d = makeDescription (1, 1, 2, 100);
    const auto target = pathIn (folder, "kit.dki");

    expectError ([&] { writeInstrumentFile ("", d, patternSource (2), 1, key, {}, {}); }, 0, "Invalid DKI path");
    expectError ([&] { writeInstrumentFile (std::string ("a\0b", 3), d, patternSource (2), 1, key, {}, {}); }, 0,
                 "Invalid DKI path");
    expectError ([&] { writeInstrumentFile (target, d, patternSource (2), 1, key, {}, [] { return true; }); }, 5,
                 "DKI operation cancelled");
    expectError ([&] { writeInstrumentFile (target, d, patternSource (2), 0, key, {}, {}); }, 0,
                 "Missing DKI key ID or audio source");
    expectError ([&] { writeInstrumentFile (target, d, {}, 1, key, {}, {}); }, 0, "Missing DKI key ID or audio source");
    expectError ([&] { writeInstrumentFile (target, d, patternSource (2), 1, WrappingKey {}, {}, {}); }, 3,
                 "DKI wrapping key is uninitialized");
    expectError ([&] { writeInstrumentFile (pathIn (folder, "bad\xff.dki"), d, patternSource (2), 1, key, {}, {}); },
                 0, "Invalid UTF-8 DKI path");

    Limits tiny;
    tiny.maxFileBytes = 500;
    expectError ([&] { writeInstrumentFile (target, d, patternSource (2), 1, key, tiny, {}); }, 4,
                 "DKI exceeds file size limit");

    // One sample short: the unfilled sample keeps the fill value.
    AudioSource shortSource = [] (std::uint64_t, std::uint64_t, std::uint32_t count, std::int32_t* out)
    {
        for (std::uint32_t i = 0; i + 1 < count * 2; ++i)
            out[i] = 0;
    };
    expectError ([&] { writeInstrumentFile (target, d, shortSource, 1, key, {}, {}); }, 0,
                 "Audio exceeds signed PCM24 range");

    for (std::int32_t bad : { 8388608, -8388609 })
    {
        AudioSource source = [bad] (std::uint64_t, std::uint64_t, std::uint32_t count, std::int32_t* out)
        {
            std::fill (out, out + count * 2, 0);
            out[count] = bad;
        };
        expectError ([&] { writeInstrumentFile (target, d, source, 1, key, {}, {}); }, 0,
                     "Audio exceeds signed PCM24 range");
    }

    // Cancelling in the audio and an exception of the source pass through, leaving nothing.
    auto big = makeDescription (1, 1, 2, 50000);
    int blocks = 0;
    expectError ([&] { writeInstrumentFile (target, big, patternSource (2), 1, key, {}, [&] { return ++blocks > 2; }); },
                 5, "DKI operation cancelled");
    AudioSource throwing = [] (std::uint64_t, std::uint64_t, std::uint32_t, std::int32_t*)
    { throw std::runtime_error ("DKI export cancelled."); };
    EXPECT_THROW (writeInstrumentFile (target, d, throwing, 1, key, {}, {}), std::runtime_error);

    EXPECT_TRUE (vorel::test::relativeFilesBelow (folder).isEmpty());

    // The extremes of the range pass.
    AudioSource extremes = [] (std::uint64_t, std::uint64_t, std::uint32_t count, std::int32_t* out)
    {
        for (std::uint32_t i = 0; i < count * 2; ++i)
            out[i] = (i % 2) ? 8388607 : -8388608;
    };
    writeInstrumentFile (target, d, extremes, 1, key, {}, {});
    const auto decoded = vorel::test::readPackage (target, vorel::test::keyStoreWith (key));
    EXPECT_EQ (decoded.cellSamples[0][0], -8388608);
    EXPECT_EQ (decoded.cellSamples[0][1], 8388607);
}

TEST (DkiFormat, ExistingTargetIsNeverReplaced)
{
    const auto folder = vorel::test::freshFolder ("dki-existing");
    const auto target = folder.getChildFile ("kit.dki");
    target.replaceWithText ("precious");

    expectError ([&]
                 {
                     writeInstrumentFile (target.getFullPathName().toStdString(), makeDescription (1, 1, 2, 100),
                                          patternSource (2), 1, testKey(), {}, {});
                 },
                 7, "Cannot publish DKI file");

    EXPECT_EQ (target.loadFileAsString(), "precious");
    EXPECT_EQ (vorel::test::relativeFilesBelow (folder), juce::StringArray ("kit.dki"));

    // A dangling symbolic link counts as existing too.
    const auto link = folder.getChildFile ("link.dki");
    ASSERT_EQ (::symlink ("/nonexistent/target", link.getFullPathName().toRawUTF8()), 0);
    expectError ([&]
                 {
                     writeInstrumentFile (link.getFullPathName().toStdString(), makeDescription (1, 1, 2, 100),
                                          patternSource (2), 1, testKey(), {}, {});
                 },
                 7, "Cannot publish DKI file");
}

TEST (DkiFormat, TemporaryPathsAreRandomAndBesideTheTarget)
{
    const auto a = makeTempPath ("/x/y/kit.dki");
    const auto b = makeTempPath ("/x/y/kit.dki");
    EXPECT_NE (a, b);
    EXPECT_EQ (a.rfind ("/x/y/.dki-", 0), 0u);
    EXPECT_EQ (a.size(), std::string ("/x/y/.dki-").size() + 32 + 4);
    EXPECT_EQ (a.substr (a.size() - 4), ".tmp");
    EXPECT_EQ (makeTempPath ("kit.dki").rfind (".dki-", 0), 0u);
}

TEST (PackageKey, KeyFileFormsAndRefusals)
{
    using vorel::exporting::loadPackageWrappingKey;
    const auto folder = vorel::test::freshFolder ("keys");
    const auto file = folder.getChildFile ("dki-1.key");
    ::setenv ("VOREL_DKI_KEY_FILE", file.getFullPathName().toRawUTF8(), 1);

    auto install = [&] (const void* data, size_t size, int mode)
    {
        file.replaceWithData (data, size);
        ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
    };
    const char* uninitialised = "DKI wrapping key is uninitialized";

    auto load = [] (std::uint32_t id)
    {
        WrappingKey key {};
        loadPackageWrappingKey (id, key);
        return key;
    };

    file.deleteFile();
    expectError ([&] { load (1); }, 3, uninitialised);

    const auto key = testKey();
    install (key.data(), key.size(), 0600);
    EXPECT_EQ (load (1), key);
    expectError ([&] { load (2); }, 3, uninitialised);

    std::string hex;
    for (auto b : key)
        hex += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString();
    hex += "\n";
    install (hex.data(), hex.size(), 0400);
    EXPECT_EQ (load (1), key);

    install (key.data(), 31, 0600);
    expectError ([&] { load (1); }, 3, uninitialised);

    const WrappingKey zero {};
    install (zero.data(), zero.size(), 0600);
    expectError ([&] { load (1); }, 3, uninitialised);

    const std::string zeroHex (64, '0');
    install (zeroHex.data(), zeroHex.size(), 0600);
    expectError ([&] { load (1); }, 3, uninitialised);

    const std::string notHex (64, 'g');
    install (notHex.data(), notHex.size(), 0600);
    expectError ([&] { load (1); }, 3, uninitialised);

    install (key.data(), key.size(), 0644);
    expectError ([&] { load (1); }, 3, "DKI wrapping key file must be readable by its owner only");

    // Anything but a regular file is refused without waiting for it; a link to a key file is followed.
    const char* notRegular = "DKI wrapping key file must be a regular file";
    file.deleteFile();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    expectError ([&] { load (1); }, 3, notRegular);
    file.deleteFile();
    file.createDirectory();
    expectError ([&] { load (1); }, 3, notRegular);
    file.deleteRecursively();
    ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
    expectError ([&] { load (1); }, 3, notRegular);
    file.deleteFile();
    const auto real = folder.getChildFile ("real.key");
    real.replaceWithData (key.data(), key.size());
    ::chmod (real.getFullPathName().toRawUTF8(), 0600);
    ASSERT_EQ (::symlink ("real.key", file.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (load (1), key);
}
