// The set of collaborator pointers (engine, look-and-feel manager, processor,
// audio file, editor and the editor's interface parts) that interface objects
// need at once although different owners build them at different times. The
// managers and observers of LoudnessInterfaceManager hold all eight; the audio
// file, the measurement history and the state serialiser hold fewer and fill
// them themselves. No pointer owns what it points to.
#pragma once

class Loudness;
class PluginLookAndFeelManager;
class LoudnessAudioProcessor;
class LoudnessAudioFile;
class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;
class LoudnessGuiComponents;
class LoudnessGuiRanges;

// The members a LoudnessInterfaces instantiation holds; the engine and its
// look-and-feel manager are always there.
template <bool withProcessor, bool withFileAndEditor, bool withGui>
struct LoudnessInterfaceMembers
{
    Loudness* loudness = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
};

template <>
struct LoudnessInterfaceMembers<true, false, false>
{
    Loudness* loudness = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    LoudnessAudioProcessor* processor = nullptr;
};

// The full interface set, in its fixed order. The processor's set leaves the
// last four null; the editor's set holds all eight.
template <>
struct LoudnessInterfaceMembers<true, true, true>
{
    Loudness* loudness = nullptr;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    LoudnessAudioProcessor* processor = nullptr;
    LoudnessAudioFile* audioFile = nullptr;
    LoudnessAudioProcessorEditor* editor = nullptr;
    LoudnessGuiStandard* guiStandard = nullptr;
    LoudnessGuiComponents* guiComponents = nullptr;
    LoudnessGuiRanges* guiRanges = nullptr;
};

using LoudnessInterfaceSet = LoudnessInterfaceMembers<true, true, true>;

// The fourth flag is reserved and false everywhere. Copying a set is a plain
// copy of all its members at once (setInterfaces).
template <bool withProcessor, bool withFileAndEditor, bool withGui, bool reserved>
class LoudnessInterfaces : public LoudnessInterfaceMembers<withProcessor, withFileAndEditor, withGui>
{
public:
    using Members = LoudnessInterfaceMembers<withProcessor, withFileAndEditor, withGui>;

    LoudnessInterfaces() = default;
    LoudnessInterfaces (const LoudnessInterfaces&) = default;
    LoudnessInterfaces& operator= (const LoudnessInterfaces&) = default;
    virtual ~LoudnessInterfaces() = default;

    // Called before and after the set is replaced; empty unless overridden.
    virtual void interfacesChanging() {}
    virtual void interfacesChanged() {}

    const Members& getInterfaces() const noexcept { return *this; }
    void setInterfaces (const Members& set) noexcept { static_cast<Members&> (*this) = set; }
};
