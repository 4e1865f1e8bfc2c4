// Marks the calling thread as an audio thread for the life of the scope, and
// only then: the processor opens one around each block call and around each
// parameter change a plug-in wrapper hands over on a host's audio thread
// before the block it belongs to. Changes made meanwhile react as on the
// audio thread (Loudness::reactsOnAudioThread), so they neither allocate nor
// wait. Scopes nest; each one restores the mark it found.
#pragma once

#include <cstdint>

class LoudnessAudioThreadScope
{
public:
    LoudnessAudioThreadScope() noexcept;
    ~LoudnessAudioThreadScope();

    LoudnessAudioThreadScope (const LoudnessAudioThreadScope&) = delete;
    LoudnessAudioThreadScope& operator= (const LoudnessAudioThreadScope&) = delete;

private:
    const bool previous;
};

// Reactions that the audio thread hands to the engine's reaction worker beside
// those of Loudness::DeferredReaction, which end at bit 16: handing a theme to
// the message thread posts a message, which locks the framework's queue and
// grows its storage when it was empty.
namespace LoudnessDeferredTheme
{
inline constexpr std::uint32_t colours = 1u << 17;    // the theme colours, with the dark preference
inline constexpr std::uint32_t preferDark = 1u << 18; // the dark preference, then the layout
} // namespace LoudnessDeferredTheme

// A wake-up of the reaction worker that asks the engine for nothing
// (Loudness::wakeReactionWorker).
inline constexpr std::uint32_t loudnessDeferredWake = 1u << 19;
