#pragma once

// Builds archives byte by byte, so that tests can make the hostile variants a
// reader must refuse.

#include "project/ProjectContainer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorel::project::testing
{

struct ZipMember
{
    ZipMember (std::string n, std::string d) : name (std::move (n)), data (std::move (d)) {}

    std::string name;
    std::string data;
    std::uint16_t flags = 0x0800;
    std::uint16_t method = 0;
    bool zip64 = true;                 // sizes in a ZIP64 block, 0xFFFFFFFF in the header
    std::int64_t sizeOverride = -1;    // size claimed in the header or ZIP64 block
    std::int64_t compressedOverride = -1;
    std::int64_t crcOverride = -1;
    std::string extraOverride;         // replaces the whole extra field when not empty
    std::string strayExtra;            // appended after the ZIP64 block
};

class ZipTestBuilder
{
public:
    static void u16 (std::string& s, std::uint32_t v)
    {
        s.push_back ((char) (v & 0xFF));
        s.push_back ((char) ((v >> 8) & 0xFF));
    }
    static void u32 (std::string& s, std::uint32_t v)
    {
        u16 (s, v & 0xFFFF);
        u16 (s, v >> 16);
    }
    static void u64 (std::string& s, std::uint64_t v)
    {
        u32 (s, (std::uint32_t) v);
        u32 (s, (std::uint32_t) (v >> 32));
    }

    static std::uint32_t crcOf (const std::string& data)
    {
        return updateCrc32 (0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
    }

    static std::string localMember (const ZipMember& m)
    {
        const auto size = (std::uint64_t) (m.sizeOverride >= 0 ? m.sizeOverride : (std::int64_t) m.data.size());
        const auto compressed = m.compressedOverride >= 0 ? (std::uint64_t) m.compressedOverride : size;
        const auto crc = m.crcOverride >= 0 ? (std::uint32_t) m.crcOverride : crcOf (m.data);

        std::string extra = m.extraOverride;
        if (extra.empty() && m.zip64)
        {
            u16 (extra, 1);
            u16 (extra, 16);
            u64 (extra, size);
            u64 (extra, compressed);
        }
        extra += m.strayExtra;

        std::string s;
        u32 (s, 0x04034B50);
        u16 (s, 45);
        u16 (s, m.flags);
        u16 (s, m.method);
        u16 (s, 0);
        u16 (s, 0x21);
        u32 (s, crc);
        u32 (s, m.zip64 ? 0xFFFFFFFFu : (std::uint32_t) compressed);
        u32 (s, m.zip64 ? 0xFFFFFFFFu : (std::uint32_t) size);
        u16 (s, (std::uint32_t) m.name.size());
        u16 (s, (std::uint32_t) extra.size());
        s += m.name;
        s += extra;
        s += m.data;
        return s;
    }

    // A central header signature and the end records: all the reader needs after the members.
    static std::string trailer()
    {
        std::string s;
        u32 (s, 0x02014B50);
        s.append (42, '\0');
        std::string end (76, '\0');
        s += end;
        u32 (s, 0x06054B50);
        u16 (s, 0);
        u16 (s, 0);
        u16 (s, 0xFFFF);
        u16 (s, 0xFFFF);
        u32 (s, 0xFFFFFFFFu);
        u32 (s, 0xFFFFFFFFu);
        u16 (s, 0);
        return s;
    }

    static std::string archive (const std::vector<ZipMember>& members)
    {
        std::string s;
        for (const auto& m : members)
            s += localMember (m);
        return s + trailer();
    }
};

} // namespace vorel::project::testing
