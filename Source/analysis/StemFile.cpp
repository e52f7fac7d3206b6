/*
 * Opens an audio file for import only after its headers have been compared with its real size.
 * openStemReader first makes sure the path is a regular file, then has checkStemLayout pick a
 * checker from the leading bytes, and creates the reader only when the verdict is plausible. The
 * checkers walk the chunks or metadata blocks through one HeaderReader, which refuses reads past
 * the end; FLAC also gets a trial seek to its last sample.
 */
#include "analysis/StemFile.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <sys/stat.h>

namespace vorel
{
namespace
{
using Bytes = const unsigned char*;

std::uint32_t le32 (Bytes p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint64_t le64 (Bytes p) { return (std::uint64_t) le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }
std::uint32_t be16 (Bytes p) { return ((std::uint32_t) p[0] << 8) | p[1]; }
std::uint32_t be24 (Bytes p) { return (be16 (p) << 8) | p[2]; }
std::uint32_t be32 (Bytes p) { return (be16 (p) << 16) | be16 (p + 2); }
bool is (Bytes p, const char* id) { return std::memcmp (p, id, 4) == 0; }

class HeaderReader
{
public:
    // size is declared after stream and so initialised after it. A file that does not open counts
    // as 0 bytes, so the first header read fails.
    explicit HeaderReader (const juce::File& file) : stream (file), size (stream.openedOk() ? stream.getTotalLength() : 0) {}

    bool at (std::uint64_t position, void* dest, int count)
    {
        // The range test comes first, so a position past the end is refused without a seek. A
        // short read also gives false.
        return position + (std::uint64_t) count <= (std::uint64_t) size && stream.setPosition ((juce::int64) position)
               && stream.read (dest, count) == count;
    }

    std::uint64_t length() const { return (std::uint64_t) size; }

private:
    juce::FileInputStream stream;
    juce::int64 size;
};

// RIFF and RF64: every chunk the reader would walk must fit in the file.
StemLayout checkWave (HeaderReader& in, Bytes head)
{
    const auto size = in.length();
    const bool rf64 = is (head, "RF64");
    std::uint64_t end = 8 + (std::uint64_t) le32 (head + 4);
    std::uint64_t position = 12;
    std::uint64_t rf64Data = 0;

    unsigned char chunk[8];
    if (rf64)
    {
        unsigned char ds64[28];
        if (! in.at (12, chunk, 8) || ! is (chunk, "ds64") || le32 (chunk + 4) < 28 || ! in.at (20, ds64, 28))
            return StemLayout::damaged;
        const auto length = (std::uint64_t) le32 (chunk + 4);
        if (length > size - 20)
            return StemLayout::truncated;
        // The 64-bit size can lie near the type's limit; taking the minimum before adding 8 keeps
        // the sum from wrapping.
        end = 8 + std::min (le64 (ds64), size);
        rf64Data = le64 (ds64 + 8);
        position = 20 + length + (length & 1);
    }
    // With end inside the file, the loop condition keeps body at or below size, so size - body
    // cannot wrap below zero.
    end = std::min (end, size);

    while (position + 8 <= end && in.at (position, chunk, 8))
    {
        const auto body = position + 8;
        auto length = (std::uint64_t) le32 (chunk + 4);
        // An RF64 data chunk takes its length from the 64-bit field read out of ds64, because its
        // own size field has only 32 bits.
        if (is (chunk, "data") && rf64 && rf64Data > 0)
            length = rf64Data;
        if (length > size - body)
            return StemLayout::truncated;

        if (is (chunk, "fmt ") && length >= 40)
        {
            unsigned char format[24];
            // The reader's channel-layout code cannot take the lowest int as a mask.
            if (in.at (body, format, 24) && (le32 (format) & 0xFFFFu) == 0xFFFE && le32 (format + 20) == 0x80000000u)
                return StemLayout::damaged;
        }
        // Chunks are padded to an even length: a 5-byte body advances by 6.
        position = body + length + (length & 1);
    }
    return StemLayout::plausible;
}

// AIFF and AIFC: every chunk fits, and the frames that the common chunk claims lie inside the sound data chunk.
StemLayout checkAiff (HeaderReader& in, Bytes head)
{
    const auto size = in.length();
    const auto end = std::min<std::uint64_t> (8 + (std::uint64_t) be32 (head + 4), size);
    std::uint64_t position = 12, frames = 0, bytesPerFrame = 0;
    bool haveCommon = false;

    unsigned char chunk[8];
    while (position + 8 <= end && in.at (position, chunk, 8))
    {
        const auto body = position + 8;
        const auto length = (std::uint64_t) be32 (chunk + 4);
        if (length > size - body)
            return StemLayout::truncated;

        unsigned char fields[8];
        if (is (chunk, "COMM") && length >= 8 && in.at (body, fields, 8))
        {
            haveCommon = true;
            frames = be32 (fields + 2);
            bytesPerFrame = (be16 (fields) * be16 (fields + 6)) >> 3;
        }
        else if (is (chunk, "SSND") && length >= 8 && haveCommon && in.at (body, fields, 8))
        {
            // The chunk body starts with 8 bytes of offset and block size. 1000 frames of 2
            // channels at 24 bits take 6 bytes each, so at offset 0 the length must be at least
            // 6008. If COMM has not come first, only the chunk size is tested.
            const auto offset = (std::uint64_t) be32 (fields);
            if (8 + offset + frames * bytesPerFrame > length)
                return StemLayout::truncated;
        }
        position = body + length + (length & 1);
    }
    return StemLayout::plausible;
}

// libFLAC on the file itself, to learn whether the last claimed sample decodes.
struct FlacProbe
{
    // Seeking delivers decoded audio here. The samples are not needed, but the callback must
    // return CONTINUE or the decoder would stop.
    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    static bool reachesSample (const juce::File& file, std::uint64_t sample)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;
        bool ok = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, nullptr)
                  == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        ok = ok && FLAC__stream_decoder_process_until_end_of_metadata (decoder)
             && FLAC__stream_decoder_seek_absolute (decoder, sample);
        FLAC__stream_decoder_delete (decoder);
        return ok;
    }
};

// FLAC: metadata blocks fit, the sample count is one that frames of this size could hold in the
// rest of the file, and its last sample decodes.
StemLayout checkFlac (HeaderReader& in, const juce::File& file, std::uint64_t start)
{
    const auto size = in.length();
    std::uint64_t position = start + 4;
    unsigned char block[4];
    unsigned char info[34];
    bool haveInfo = false, last = false;
    while (! last)
    {
        if (! in.at (position, block, 4))
            return StemLayout::truncated;
        // The top bit marks the last metadata block and the low seven bits give the type, 0 being
        // the stream info. position grows by at least 4 per pass, so a chain without a last block
        // runs into the end of the file and counts as truncated.
        last = (block[0] & 0x80) != 0;
        const auto length = (std::uint64_t) be24 (block + 1);
        if (length > size - position - 4)
            return StemLayout::truncated;
        if ((block[0] & 0x7F) == 0 && length >= 34 && ! haveInfo)
            haveInfo = in.at (position + 4, info, 34);
        position += 4 + length;
    }
    if (! haveInfo)
        return StemLayout::damaged;

    const auto maxBlock = (std::uint64_t) be16 (info + 2);
    const auto minFrame = (std::uint64_t) be24 (info + 4);
    // For 44100 Hz, 16-bit stereo, info[12] is 0x42: (0x42 >> 1) & 7 is 1, plus 1 gives 2
    // channels. total is 36 bits wide, four from info[13] and 32 from the next four bytes.
    const auto channels = (std::uint64_t) ((info[12] >> 1) & 7) + 1;
    const auto total = ((std::uint64_t) (info[13] & 0x0F) << 32) | be32 (info + 14);
    if (total == 0)
        return StemLayout::plausible;  // unknown length: the reader counts what decodes
    if (maxBlock < 16)
        return StemLayout::damaged;

    // A frame is at least its header, one byte per channel and its CRC.
    const auto frames = (total + maxBlock - 1) / maxBlock;
    // 100000 samples in blocks of 4096 make 25 frames. Stereo frames take at least 10 bytes, so
    // fewer than 250 remaining bytes mean truncation. 8 + channels also keeps the divisor above
    // zero when minFrame is 0.
    const auto smallestFrame = std::max<std::uint64_t> (minFrame, 8 + channels);
    if (frames > (size - position) / smallestFrame)
        return StemLayout::truncated;
    // The reader keeps lengths in 32 bits.
    if (total > 0xFFFFFFFFull)
        return StemLayout::damaged;
    // Comes last because it opens the file again and decodes. total is not 0 here, so total - 1
    // cannot wrap.
    return FlacProbe::reachesSample (file, total - 1) ? StemLayout::plausible : StemLayout::truncated;
}
} // namespace

StemLayout checkStemLayout (const juce::File& file)
{
    HeaderReader in (file);
    unsigned char head[12];
    if (! in.at (0, head, 12))
        return StemLayout::plausible;  // too short for any of these: the readers refuse it themselves

    if ((is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
        return checkWave (in, head);
    if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return checkAiff (in, head);
    if (is (head, "fLaC"))
        return checkFlac (in, file, 0);
    if (std::memcmp (head, "ID3", 3) == 0)
    {
        // An ID3v2 tag before the FLAC stream: its size is four 7-bit bytes.
        const auto tag = 10 + (((std::uint64_t) head[6] & 0x7F) << 21 | ((std::uint64_t) head[7] & 0x7F) << 14
                               | ((std::uint64_t) head[8] & 0x7F) << 7 | ((std::uint64_t) head[9] & 0x7F));
        // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, and the 10-byte tag header puts the marker
        // at 267.
        unsigned char marker[4];
        if (in.at (tag, marker, 4) && is (marker, "fLaC"))
            return checkFlac (in, file, tag);
    }
    return StemLayout::plausible;
}

Outcome<StemReader> openStemReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto cannotRead = "Cannot read " + file.getFileName();
    // A FIFO or device would block the reader.
    struct stat st {};
    // Must precede the layout check, which already opens the file. stat follows symbolic links, so
    // a link to a regular file passes.
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return failure (cannotRead);

    switch (checkStemLayout (file))
    {
        case StemLayout::truncated:
            return failure (cannotRead + ": the file is truncated");
        case StemLayout::damaged:
            return failure (cannotRead);
        case StemLayout::plausible:
            break;
    }

    // Plausible only means that the checks found no contradiction, so the formats may still return
    // no reader.
    StemReader reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return failure (cannotRead);
    return Outcome<StemReader>::ok (std::move (reader));
}
} // namespace vorel
