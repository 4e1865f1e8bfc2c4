/*
 * Keeps a row of equally wide chips, one for each level, and turns clicks on them into changes of
 * the edited level. update copies the state of the levels into chips; painting, hit testing and
 * clicks work from that copy, so the strip is blank and dead until update has first run, and stale
 * until it runs again. Tooltips take only the mode from the copy and ask the targets afresh for
 * the rest. Drawing and hit testing both divide the width by the number of chips, which keeps them
 * aligned.
 */
#include "ara/LoudnessARAStackChipComponent.h"

#include "ara/LoudnessARAAudioSource.h"
#include "ara/LoudnessARAPlaybackRegion.h"
#include "ara/LoudnessARARegionSequence.h"
#include "ara/LoudnessARATarget.h"
#include "look/PluginLookAndFeelManager.h"
#include "measurement/LoudnessTypes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cornerSize = 6.0f;
constexpr float unavailableOpacity = 0.38f;

// Returns a copy of the stage, so the target's lock is held only for the read and the stage may
// have moved on by the time the caller uses it.
ARATargetStage chipStageOf (LoudnessARATarget& target)
{
    LoudnessARATarget::TargetProtector::Lock lock (target.target);
    return lock->stage;
}
} // namespace

LoudnessARAStackChipComponent::LoudnessARAStackChipComponent (Levels& levelsToUse,
                                                              PluginLookAndFeelManager& lookAndFeelManager)
    : levels (levelsToUse), manager (lookAndFeelManager)
{
}

LoudnessARAStackChipComponent::~LoudnessARAStackChipComponent() = default;

juce::String LoudnessARAStackChipComponent::getChipText (ARATargetMode mode, bool frozen) const
{
    juce::String text = mode == ARA_TARGET_MODE_AUDIO_SOURCE     ? "Source"
                      : mode == ARA_TARGET_MODE_PLAYBACK_REGION ? "Clip"
                                                                : "Track";
    // The middle dot is built from its code point, which keeps the source ASCII and the text
    // independent of the file's encoding.
    if (frozen)
        text << " " << juce::String::charToString ((juce::juce_wchar) 0x00b7) << " Frozen";
    return text;
}

juce::String LoudnessARAStackChipComponent::getLevelName (ARATargetMode mode)
{
    return mode == ARA_TARGET_MODE_AUDIO_SOURCE     ? "source"
         : mode == ARA_TARGET_MODE_PLAYBACK_REGION ? "clip"
                                                   : "track";
}

void LoudnessARAStackChipComponent::update()
{
    std::vector<LoudnessChipStrip::Chip> next;
    next.reserve (s_chipModes.size());

    const ARATargetMode current = levels.getCurrentLevel();
    for (const ARATargetMode mode : s_chipModes)
    {
        auto* target = levels.getLevelTarget (mode);
        LoudnessChipStrip::Chip chip;
        chip.mode = mode;
        chip.text = getChipText (mode, target != nullptr && target->isShownFrozen());
        chip.selected = current == mode;
        chip.available = target != nullptr;
        next.push_back (std::move (chip));
    }

    // The mode needs no comparison because each position always holds the same entry of
    // s_chipModes.
    const auto same = [] (const LoudnessChipStrip::Chip& a, const LoudnessChipStrip::Chip& b)
    {
        return a.text == b.text && a.selected == b.selected && a.emphasised == b.emphasised
            && a.available == b.available;
    };
    // The sizes must be compared first, since std::equal reads as many elements from chips as next
    // has. On the first call chips is empty, so the sizes differ and the new chips are stored.
    if (next.size() == chips.size() && std::equal (next.begin(), next.end(), chips.begin(), same))
        return;

    chips = std::move (next);
    repaint();
}

int LoudnessARAStackChipComponent::getChipIndexAt (juce::Point<float> position) const
{
    const float width = (float) getWidth();
    const float height = (float) getHeight();
    // This test also guards the division below: at width 0 no x satisfies 0 <= x < 0.
    if (chips.empty() || ! (position.x >= 0.0f && position.x < width && position.y >= 0.0f && position.y < height))
        return -1;

    const int count = (int) chips.size();
    const float chipWidth = width / (float) count;
    // With a width of 300 and three chips, x = 99.9 gives 0 and x = 100 gives 1. The upper clamp
    // catches a quotient that float rounding lifts to count just inside the right edge.
    return std::clamp ((int) std::floor (position.x / chipWidth), 0, count - 1);
}

// At width 300 with three chips, index 1 starts at x = 101 and is 98 wide. The gap of 2 between
// neighbours is only visual, as a click there still hits a chip.
juce::Rectangle<float> LoudnessARAStackChipComponent::getChipBounds (int index) const
{
    const int count = std::max ((int) chips.size(), 1);
    const float chipWidth = (float) getWidth() / (float) count;
    return { (float) index * chipWidth + 1.0f, 1.0f, std::max (chipWidth - 2.0f, 0.0f),
             std::max ((float) getHeight() - 2.0f, 0.0f) };
}

void LoudnessARAStackChipComponent::mouseDown (const juce::MouseEvent& event)
{
    const int index = getChipIndexAt (event.position);
    if (index < 0 || ! chips[(size_t) index].available)
        return;

    // The order matters: update reads the level that editLevel has just set, and the callback then
    // finds the chips already current.
    levels.editLevel (chips[(size_t) index].mode);
    update();
    if (onLevelChanged)
        onLevelChanged();
}

void LoudnessARAStackChipComponent::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0 || chips.empty())
        return;

    const juce::Colour normal = manager.getActiveColour (MEASUREMENT_TYPE_NORMAL);
    const juce::Colour output = manager.getActiveColour (MEASUREMENT_TYPE_OUTPUT);
    // Ink is the tint opposed to the palette's normal colour: black on a light one, white on a
    // dark one.
    const juce::Colour ink = normal.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
    const juce::Font font = manager.getFont (12.0f).withHeight (12.0f);

    for (size_t i = 0; i < chips.size(); ++i)
    {
        const auto& chip = chips[i];
        const auto area = getChipBounds ((int) i);
        // Three chips in a strip 6 wide get 2 each, which the margins use up, so nothing is drawn.
        if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
            continue;

        // Scales every layer of the chip, so an unavailable one fades as a whole; its shadow alpha
        // drops from 0.18 to about 0.07.
        const float o = chip.available ? 1.0f : unavailableOpacity;
        juce::Colour base = normal.interpolatedWith (ink, 0.1f);
        if (chip.selected)
            base = base.interpolatedWith (output, 0.18f);

        // The shadow lies one pixel lower and is painted first, so the body covers all but its
        // bottom edge.
        g.setColour (juce::Colours::black.withAlpha (0.18f * o));
        g.fillRoundedRectangle (area.translated (0.0f, 1.0f), cornerSize);

        g.setGradientFill (juce::ColourGradient::vertical (base.interpolatedWith (ink, 0.05f).withAlpha (0.98f * o),
                                                           area.getY(),
                                                           base.interpolatedWith (juce::Colours::black, 0.07f).withAlpha (0.98f * o),
                                                           area.getBottom()));
        g.fillRoundedRectangle (area, cornerSize);

        g.setColour (ink.withAlpha (0.06f * o));
        g.fillRoundedRectangle (area, cornerSize);

        // contrasting takes an amount, not an alpha, so here the factor pulls the outline towards
        // the normal colour instead of making it transparent.
        g.setColour (normal.contrasting ((chip.selected ? 0.34f : 0.22f) * o));
        g.drawRoundedRectangle (area, cornerSize, 1.0f);

        if (chip.selected)
        {
            g.setColour (output.withAlpha (0.62f * o));
            g.drawRoundedRectangle (area.reduced (0.6f), cornerSize, 1.0f);
        }

        g.setColour (base.contrasting ((chip.selected ? 0.9f : 0.66f) * o));
        g.setFont (font);
        g.drawText (chip.text, area, juce::Justification::centred, false);
    }
}

juce::String LoudnessARAStackChipComponent::getTooltip()
{
    // A null source component means the point is in screen coordinates.
    const auto mouse = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
    return getTooltipAt (mouse.roundToInt());
}

ARATargetMode LoudnessARAStackChipComponent::getHeardLevel() const
{
    auto* track = levels.getLevelTarget (ARA_TARGET_MODE_REGION_SEQUENCE);
    auto* clip = levels.getLevelTarget (ARA_TARGET_MODE_PLAYBACK_REGION);
    auto* source = levels.getLevelTarget (ARA_TARGET_MODE_AUDIO_SOURCE);

    auto* region = dynamic_cast<LoudnessARAPlaybackRegion*> (clip);
    // The cast yields null both for a missing clip and for a target of another type.
    if (region == nullptr)
        return ARA_TARGET_MODE_COUNT;

    // Both are held as base pointers to compare with the remembered targets. A clip without a
    // track matches only when no track is remembered.
    LoudnessARATarget* regionTrack = dynamic_cast<LoudnessARARegionSequence*> (region->getRegionSequence());
    LoudnessARATarget* regionSource = region->getLoudnessAudioSource();
    if (regionTrack != track || regionSource != source)
        return ARA_TARGET_MODE_COUNT;

    return region->getPlayingARATargetMode();
}

juce::String LoudnessARAStackChipComponent::getTooltipAt (juce::Point<int> position) const
{
    const int index = getChipIndexAt (position.toFloat());
    if (index < 0)
        return {};

    const ARATargetMode mode = chips[(size_t) index].mode;
    const juce::String level = getLevelName (mode);
    auto* target = levels.getLevelTarget (mode);
    if (target == nullptr)
        return "There is no " + level + " to edit";

    const bool started = target->isARATargetStarted();
    const bool frozen = started && target->isShownFrozen();
    juce::String text = "Edit the " + level + " level, which "
                      + (! started ? "passes its input through" : frozen ? "plays its frozen render" : "plays its settings live");

    if (! started)
        return text;

    const ARATargetMode heard = getHeardLevel();
    if (heard == ARA_TARGET_MODE_COUNT)
        return text;

    if (heard == mode)
        return text + ". You hear this level.";

    // This level is started but not the one heard, so the heard one lies above it. A target can
    // stay committed without being shown as frozen, for instance once parametersChanged has
    // released its frozen settings; the stage tells that case from a level that is merely live.
    text << ". You hear the " << getLevelName (heard) << " level above, which ";
    if (frozen)
        text << "builds on this level's render.";
    else if (chipStageOf (*target) == ARA_TARGET_STAGE_COMMITTED)
        text << "builds on this level's last frozen render until you freeze it again.";
    else
        text << "hears this level only once you freeze it.";
    return text;
}
