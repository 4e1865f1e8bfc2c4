// The byte format of the document archive that the plug-in gives an ARA host
// to keep with its project: numbers little-endian and written raw, tags of four
// ASCII letters, every entry a sized block (an int64 length, then exactly that
// many bytes). LoudnessARAArchiveWriter writes it, LoudnessARAArchiveReader
// reads it; the document controller's archive code decides what goes in and
// what a decoded archive restores.
//
// Layout: "LARA", version, N, M; N audio-source entries; M audio-modification
// entries; then, when a track is stored, "ASEQ", K and K track entries. A
// reader skips any further section of the form tag, int64 length, bytes.
#pragma once

#include <cstdint>

namespace loudness_ara_archive
{
// Four ASCII letters as the uint32 whose little-endian bytes spell them in order.
constexpr std::uint32_t tag (const char (&letters)[5]) noexcept
{
    return static_cast<std::uint32_t> (static_cast<unsigned char> (letters[0]))
           | static_cast<std::uint32_t> (static_cast<unsigned char> (letters[1])) << 8
           | static_cast<std::uint32_t> (static_cast<unsigned char> (letters[2])) << 16
           | static_cast<std::uint32_t> (static_cast<unsigned char> (letters[3])) << 24;
}
} // namespace loudness_ara_archive

struct LoudnessARAArchiveFormat
{
    static constexpr std::uint32_t magic = loudness_ara_archive::tag ("LARA");
    static constexpr std::int32_t version = 1; // written; readers refuse anything higher
    static constexpr int intBytes = 4;
    static constexpr int headerBytes = 16; // magic, version and the two entry counts

    static constexpr std::uint32_t parameterMagic = loudness_ara_archive::tag ("APRM");
    static constexpr std::uint32_t frozenParameterMagic = loudness_ara_archive::tag ("ACPM"); // frozen stage only
    static constexpr std::uint32_t analysisMagic = loudness_ara_archive::tag ("LANA");        // never written
    static constexpr std::uint32_t regionSequenceMagic = loudness_ara_archive::tag ("ASEQ");

    // The smallest possible entries, length field included (an empty string, a
    // parameter state of no bytes), and the smallest region descriptor: what
    // the counts in front of them are checked against before anything is read.
    static constexpr std::int64_t smallestAudioSourceEntryBytes = 48;
    static constexpr std::int64_t smallestAudioModificationEntryBytes = 44;
    static constexpr std::int64_t smallestRegionSequenceEntryBytes = 76;
    static constexpr std::int64_t smallestRegionDescriptorBytes = 40;

    // A parameter state's binary XML, and any string, is at most this long.
    static constexpr std::int64_t largestBlockBytes = 2147483647;
};

static_assert (LoudnessARAArchiveFormat::magic == 0x4152414Cu);
static_assert (LoudnessARAArchiveFormat::parameterMagic == 0x4D525041u);
static_assert (LoudnessARAArchiveFormat::frozenParameterMagic == 0x4D504341u);
static_assert (LoudnessARAArchiveFormat::analysisMagic == 0x414E414Cu);
static_assert (LoudnessARAArchiveFormat::regionSequenceMagic == 0x51455341u);
