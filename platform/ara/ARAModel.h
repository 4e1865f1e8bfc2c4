// The plug-in's C++ model of one ARA document: the document, its musical
// contexts, region sequences and audio sources, the audio modifications of a
// source and the playback regions of a modification, each with the properties
// the host last gave it and a list of listeners. The document controller
// (ARADocumentController.h) builds them through the specialisation's creation
// hooks, keeps the links between them and tells their listeners of every change
// on the thread of the host call. A product derives its own objects from these
// classes and usually listens to them itself.
//
// The objects belong to the document controller: it deletes them when the host
// destroys them (children first) and when the controller goes.
//
// Threads: the host's model-edit thread makes every change; listeners are
// called there, and may add or remove listeners of other objects meanwhile.
#pragma once

#include "ara/ARAInterface.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ara
{
// The model classes point at each other in both directions, so the names are declared before the
// first class that uses them.
class ARADocumentController;
class ARADocument;
class ARAMusicalContext;
class ARARegionSequence;
class ARAAudioSource;
class ARAAudioModification;
class ARAPlaybackRegion;

// A list of listener pointers in order of adding. A notification walks a copy
// and skips listeners removed meanwhile, so a listener may remove itself (or
// another) from inside a call.
template <typename Listener>
class ARAListenerList
{
public:
    // Adding null or a listener already in the list does nothing. A listener is therefore called
    // once per notification however often it was added, and a single remove undoes all its adds.
    void add (Listener* listener)
    {
        if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back (listener);
    }

    // Removing a pointer that is not in the list, null included, changes nothing; the remaining
    // listeners keep their order.
    void remove (Listener* listener)
    {
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

    // Runs the given function on each listener in turn. With A, B and C in the list, if A removes
    // B during its call, B is skipped and C is still called. A listener added during the walk is
    // not in the copy and first hears the next notification. The object that owns this list must
    // outlive the walk, because the member list is searched again before each call.
    template <typename Call>
    void call (Call&& call) const
    {
        // The copy keeps the loop's iterators valid when a call adds or removes listeners. It can
        // allocate, and nothing here locks, so a notification belongs on the thread that also
        // changes the list.
        const auto snapshot = listeners;
        // The search compares addresses and does not dereference the pointer, so a listener that
        // was removed and then deleted by an earlier call is not touched.
        for (auto* listener : snapshot)
            if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
                call (*listener);
    }

    int size() const noexcept { return (int) listeners.size(); }

private:
    // The list does not own its listeners. A listener has to be removed before it is destroyed, or
    // the next notification calls through a dangling pointer.
    std::vector<Listener*> listeners;
};

// Unchanged-content bits of a content change (kARAContentUpdate...).
class ARAContentUpdateScopes
{
public:
    // A default-constructed value means that everything changed, so a caller who knows nothing
    // about the change makes listeners refresh too much rather than too little.
    constexpr ARAContentUpdateScopes() noexcept = default;
    // Explicit, so that a bare flag word does not turn into a scope unnoticed.
    constexpr explicit ARAContentUpdateScopes (ARAContentUpdateFlags f) noexcept : flags (f) {}

    static constexpr ARAContentUpdateScopes everythingIsAffected() noexcept
    {
        return ARAContentUpdateScopes (kARAContentUpdateEverythingChanged);
    }
    static constexpr ARAContentUpdateScopes nothingIsAffected() noexcept
    {
        return ARAContentUpdateScopes (kARAContentUpdateNothingChanged);
    }

    // The flag names what stayed the same, so the test is inverted: with the signal bit set this
    // returns false, and with it clear it returns true, whatever the other bits say.
    constexpr bool affectSamples() const noexcept { return (flags & kARAContentUpdateSignalScopeRemainsUnchanged) == 0; }
    constexpr ARAContentUpdateFlags toFlags() const noexcept { return flags; }

private:
    ARAContentUpdateFlags flags = kARAContentUpdateEverythingChanged;
};

//==============================================================================
class ARADocumentListener
{
public:
    // Virtual because products derive from this class; the listener lists themselves do not delete
    // the listeners they hold.
    virtual ~ARADocumentListener() = default;

    // Every handler has an empty body, so a listener overrides just the ones it needs. An override
    // whose signature differs would silently leave the empty one in place unless it is marked
    // override.
    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}
    virtual void willNotifyModelUpdates (ARADocument*) {}
    virtual void didNotifyModelUpdates (ARADocument*) {}
    // The incoming name is passed as an argument, whereas didUpdateDocumentProperties passes the
    // document alone and leaves the listener to read getName() from it.
    virtual void willUpdateDocumentProperties (ARADocument*, const std::optional<std::string>& /*newName*/) {}
    virtual void didUpdateDocumentProperties (ARADocument*) {}
    virtual void didAddMusicalContextToDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void willRemoveMusicalContextFromDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) {}
    virtual void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) {}
    virtual void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willDestroyDocument (ARADocument*) {}
};

// Root of the model. Outside code can read the state and register listeners, while the name and
// the child lists are private and are changed through the friend ARADocumentController. The
// virtual destructor allows a product's derived document to be deleted through this type.
class ARADocument
{
public:
    explicit ARADocument (ARADocumentController* controller);
    virtual ~ARADocument();

    // Copying is ruled out because the children point back at this exact object; a copy would list
    // children that name another document as their parent.
    ARADocument (const ARADocument&) = delete;
    ARADocument& operator= (const ARADocument&) = delete;

    ARADocumentController* getDocumentController() const noexcept { return controller; }
    // An empty optional differs from an empty string, so a missing name can be told from a blank
    // one.
    const std::optional<std::string>& getName() const noexcept { return name; }

    // In creation order.
    const std::vector<ARAMusicalContext*>& getMusicalContexts() const noexcept { return musicalContexts; }
    // This and the other list getters return the live list by reference, not a snapshot. Code that
    // loops over it while the model may change should copy it first, because adding or removing an
    // element invalidates iterators.
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    const std::vector<ARAAudioSource*>& getAudioSources() const noexcept { return audioSources; }

    // The document keeps the bare pointer, so the listener has to call removeListener before it
    // goes away. The same holds for the other model classes.
    void addListener (ARADocumentListener* listener) { listeners.add (listener); }
    void removeListener (ARADocumentListener* listener) { listeners.remove (listener); }

private:
    // The controller writes the private members directly, since there are no public setters. This
    // keeps changes to links and their notifications in one place.
    friend class ARADocumentController;

    ARADocumentController* const controller;
    std::optional<std::string> name;
    // The child lists hold plain pointers, and destroying the document does not delete what they
    // point to; the children need to be taken down separately and beforehand.
    std::vector<ARAMusicalContext*> musicalContexts;
    std::vector<ARARegionSequence*> regionSequences;
    std::vector<ARAAudioSource*> audioSources;
    ARAListenerList<ARADocumentListener> listeners;
};

//==============================================================================
struct MusicalContextProperties
{
    // Empty when there is no name, which a user interface should treat differently from a name of
    // no characters.
    std::optional<std::string> name;
    int orderIndex = 0;
    // Optional because no single colour value could stand for "no colour given"; black is a valid
    // colour too.
    std::optional<ARAColor> color;
};

class ARAMusicalContextListener
{
public:
    virtual ~ARAMusicalContextListener() = default;

    // Hands over the incoming values, so a listener can compare them with getProperties() on the
    // context, while the matching did-call carries the context alone.
    virtual void willUpdateMusicalContextProperties (ARAMusicalContext*, const MusicalContextProperties&) {}
    virtual void didUpdateMusicalContextProperties (ARAMusicalContext*) {}
    // The scopes tell how much of the content to read again; they arrive by value and can be kept
    // after the call.
    virtual void didUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes) {}
    virtual void willDestroyMusicalContext (ARAMusicalContext*) {}
};

// One musical context of a document. It keeps its own properties plus a back-link to the region
// sequences that refer to it, so both directions can be followed without a search.
class ARAMusicalContext
{
public:
    using Properties = MusicalContextProperties;

    ARAMusicalContext (ARADocument* document, ARAMusicalContextHostRef hostRef);
    virtual ~ARAMusicalContext();

    ARAMusicalContext (const ARAMusicalContext&) = delete;
    ARAMusicalContext& operator= (const ARAMusicalContext&) = delete;

    ARADocument* getDocument() const noexcept { return document; }
    ARAMusicalContextHostRef getHostRef() const noexcept { return hostRef; }
    // Returns a reference to the stored properties, so the values seen through it change with the
    // next update; copy the struct to keep an older state for comparison.
    const Properties& getProperties() const noexcept { return properties; }
    const std::optional<std::string>& getName() const noexcept { return properties.name; }

    // The region sequences that name this context, in the order they took it.
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }

    void addListener (ARAMusicalContextListener* listener) { listeners.add (listener); }
    void removeListener (ARAMusicalContextListener* listener) { listeners.remove (listener); }

private:
    friend class ARADocumentController;

    // The parent and the host ref are fixed at construction, so a context cannot move to another
    // document.
    ARADocument* const document;
    const ARAMusicalContextHostRef hostRef;
    Properties properties;
    // Reverse side of RegionSequenceProperties::musicalContext. Both sides have to change
    // together: a sequence that moves to another context must leave this list and enter the other
    // one.
    std::vector<ARARegionSequence*> regionSequences;
    ARAListenerList<ARAMusicalContextListener> listeners;
};

//==============================================================================
struct RegionSequenceProperties
{
    std::optional<std::string> name;
    int orderIndex = 0;
    // Points at the model object rather than carrying a host-side ref, so it must already be
    // resolved when the properties are filled in. Null means no context is assigned, and readers
    // have to allow for it.
    ARAMusicalContext* musicalContext = nullptr;
    std::optional<ARAColor> color;
};

class ARARegionSequenceListener
{
public:
    virtual ~ARARegionSequenceListener() = default;

    virtual void willUpdateRegionSequenceProperties (ARARegionSequence*, const RegionSequenceProperties&) {}
    virtual void didUpdateRegionSequenceProperties (ARARegionSequence*) {}
    // The sequence comes first and the region second, so one listener can serve several sequences
    // and tell them apart by the first argument.
    virtual void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void willDestroyRegionSequence (ARARegionSequence*) {}
};

// One region sequence of a document. It sits between a musical context, which it names in its
// properties, and the playback regions that name it in theirs; the document owns neither link's
// meaning, it just lists the sequence.
class ARARegionSequence
{
public:
    using Properties = RegionSequenceProperties;

    ARARegionSequence (ARADocument* document, ARARegionSequenceHostRef hostRef);
    virtual ~ARARegionSequence();

    ARARegionSequence (const ARARegionSequence&) = delete;
    ARARegionSequence& operator= (const ARARegionSequence&) = delete;

    ARADocument* getDocument() const noexcept { return document; }
    ARARegionSequenceHostRef getHostRef() const noexcept { return hostRef; }
    const Properties& getProperties() const noexcept { return properties; }
    const std::optional<std::string>& getName() const noexcept { return properties.name; }
    int getOrderIndex() const noexcept { return properties.orderIndex; }
    // Read from the properties, so it changes with a property update and can be null, unlike the
    // document pointer, which stays fixed.
    ARAMusicalContext* getMusicalContext() const noexcept { return properties.musicalContext; }

    // In the order the regions joined the sequence.
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

    void addListener (ARARegionSequenceListener* listener) { listeners.add (listener); }
    void removeListener (ARARegionSequenceListener* listener) { listeners.remove (listener); }

private:
    friend class ARADocumentController;

    ARADocument* const document;
    const ARARegionSequenceHostRef hostRef;
    Properties properties;
    // Reverse side of PlaybackRegionProperties::regionSequence; a region that changes its sequence
    // has to leave one list and join the other in the same step.
    std::vector<ARAPlaybackRegion*> playbackRegions;
    ARAListenerList<ARARegionSequenceListener> listeners;
};

//==============================================================================
struct AudioSourceProperties
{
    std::optional<std::string> name;
    // A plain string rather than an optional: a missing ID can only show as an empty string, which
    // is also the value before the first update.
    std::string persistentID;
    // Count, rate and channel count start at zero, so a source without properties describes no
    // audio. Code that derives a length should check the rate before dividing: 96000 samples at
    // 48000.0 last 2 seconds, but at 0.0 the result is meaningless.
    ARASampleCount sampleCount = 0;
    ARASampleRate sampleRate = 0.0;
    ARAChannelCount channelCount = 0;
    bool merits64BitSamples = false;
};

// Hears of one audio source's properties, content, sample access and modifications. The handlers
// take the source as their first argument, so one listener can watch several sources.
class ARAAudioSourceListener
{
public:
    virtual ~ARAAudioSourceListener() = default;

    virtual void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&) {}
    virtual void didUpdateAudioSourceProperties (ARAAudioSource*) {}
    virtual void didUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) {}
    // The same pair of calls covers granting and withdrawing access, so a handler must look at the
    // bool: true means access is being switched on, false that it is being switched off.
    virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didAddAudioModificationToAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willRemoveAudioModificationFromAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willDestroyAudioSource (ARAAudioSource*) {}
};

// One audio source of a document, with the modifications made on it. Sample access is kept beside
// the properties rather than in them, so replacing the properties leaves it alone.
class ARAAudioSource
{
public:
    using Properties = AudioSourceProperties;

    ARAAudioSource (ARADocument* document, ARAAudioSourceHostRef hostRef);
    virtual ~ARAAudioSource();

    ARAAudioSource (const ARAAudioSource&) = delete;
    ARAAudioSource& operator= (const ARAAudioSource&) = delete;

    ARADocument* getDocument() const noexcept { return document; }
    ARAAudioSourceHostRef getHostRef() const noexcept { return hostRef; }
    // The whole set of values is available here; merits64BitSamples has no getter of its own and
    // is read through this one.
    const Properties& getProperties() const noexcept { return properties; }
    const std::optional<std::string>& getName() const noexcept { return properties.name; }
    const std::string& getPersistentID() const noexcept { return properties.persistentID; }
    ARASampleCount getSampleCount() const noexcept { return properties.sampleCount; }
    ARASampleRate getSampleRate() const noexcept { return properties.sampleRate; }
    ARAChannelCount getChannelCount() const noexcept { return properties.channelCount; }

    // Whether the host lets the plug-in read this source's samples (off at first).
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled; }

    // In creation order.
    const std::vector<ARAAudioModification*>& getAudioModifications() const noexcept { return audioModifications; }

    void addListener (ARAAudioSourceListener* listener) { listeners.add (listener); }
    void removeListener (ARAAudioSourceListener* listener) { listeners.remove (listener); }

private:
    friend class ARADocumentController;

    ARADocument* const document;
    const ARAAudioSourceHostRef hostRef;
    Properties properties;
    // Starts false, so a new source must not be read until access has been switched on through the
    // controller.
    bool sampleAccessEnabled = false;
    // Plain pointers in both directions: each modification holds its source, and this list holds
    // the modifications. The source's destructor does not delete them.
    std::vector<ARAAudioModification*> audioModifications;
    ARAListenerList<ARAAudioSourceListener> listeners;
};

//==============================================================================
struct AudioModificationProperties
{
    std::optional<std::string> name;
    std::string persistentID;
};

class ARAAudioModificationListener
{
public:
    virtual ~ARAAudioModificationListener() = default;

    // Passes the incoming properties by reference; a listener that needs them after the call
    // should copy them.
    virtual void willUpdateAudioModificationProperties (ARAAudioModification*, const AudioModificationProperties&) {}
    virtual void didUpdateAudioModificationProperties (ARAAudioModification*) {}
    virtual void didAddPlaybackRegionToAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegionFromAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willDestroyAudioModification (ARAAudioModification*) {}
};

// One set of edits on an audio source, played by any number of regions. Clones are separate
// objects with their own properties and region list; this class keeps no link to the modification
// it was cloned from.
class ARAAudioModification
{
public:
    using Properties = AudioModificationProperties;

    // modificationToClone: the modification the host cloned this one from, or null.
    ARAAudioModification (ARAAudioSource* audioSource, ARAAudioModificationHostRef hostRef,
                          const ARAAudioModification* modificationToClone);
    virtual ~ARAAudioModification();

    ARAAudioModification (const ARAAudioModification&) = delete;
    ARAAudioModification& operator= (const ARAAudioModification&) = delete;

    ARAAudioSource* getAudioSource() const noexcept { return audioSource; }
    // Goes through the audio source instead of storing the document, so the two cannot disagree.
    // It follows the pointer without a check, which means the source must still exist; that is why
    // children are destroyed before their parents.
    ARADocument* getDocument() const noexcept { return audioSource->getDocument(); }
    ARAAudioModificationHostRef getHostRef() const noexcept { return hostRef; }
    const Properties& getProperties() const noexcept { return properties; }
    const std::optional<std::string>& getName() const noexcept { return properties.name; }
    const std::string& getPersistentID() const noexcept { return properties.persistentID; }

    // In the order they were created on this modification.
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

    void addListener (ARAAudioModificationListener* listener) { listeners.add (listener); }
    void removeListener (ARAAudioModificationListener* listener) { listeners.remove (listener); }

private:
    friend class ARADocumentController;

    // Fixed for the life of the modification; to use another source, a new modification has to be
    // made.
    ARAAudioSource* const audioSource;
    const ARAAudioModificationHostRef hostRef;
    Properties properties;
    // Filled with regions whose audioModification points back here. It is separate from a region
    // sequence's list, so one region can stand in both.
    std::vector<ARAPlaybackRegion*> playbackRegions;
    ARAListenerList<ARAAudioModificationListener> listeners;
};

//==============================================================================
struct PlaybackRegionProperties
{
    // Says which transformations the region asks for; by default there are none. Nothing in this
    // struct checks the flags against the two durations below.
    ARAPlaybackTransformationFlags transformationFlags = kARAPlaybackTransformationNoChanges;
    // Start and duration are held twice, once on the modification's time line and once on the
    // playback time line. The pairs are independent: 2.0 seconds of the modification can be set to
    // fill 4.0 seconds of playback.
    ARATimePosition startInModificationTime = 0.0;
    ARATimeDuration durationInModificationTime = 0.0;
    ARATimePosition startInPlaybackTime = 0.0;
    ARATimeDuration durationInPlaybackTime = 0.0;
    // Stored apart from the region sequence's own context, and nothing here makes the two agree.
    // ARAPlaybackRegion has no separate getter for it, so it is read through getProperties().
    ARAMusicalContext* musicalContext = nullptr;
    ARARegionSequence* regionSequence = nullptr;
    std::optional<std::string> name;
    std::optional<ARAColor> color;
};

class ARAPlaybackRegionListener
{
public:
    virtual ~ARAPlaybackRegionListener() = default;

    virtual void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties&) {}
    virtual void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) {}
    // Reports changed content apart from changed properties, so a listener that caches rendered
    // results needs to watch both.
    virtual void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) {}
    virtual void willDestroyPlaybackRegion (ARAPlaybackRegion*) {}
};

// A section of one modification placed on the playback time line. The modification is fixed at
// construction, while the position, the sequence and the transformations belong to the properties
// and can change.
class ARAPlaybackRegion
{
public:
    using Properties = PlaybackRegionProperties;

    ARAPlaybackRegion (ARAAudioModification* audioModification, ARAPlaybackRegionHostRef hostRef);
    virtual ~ARAPlaybackRegion();

    ARAPlaybackRegion (const ARAPlaybackRegion&) = delete;
    ARAPlaybackRegion& operator= (const ARAPlaybackRegion&) = delete;

    ARAAudioModification* getAudioModification() const noexcept { return audioModification; }
    // Takes two steps, from the modification to its audio source and from there to the document,
    // so both must still exist when it is called.
    ARADocument* getDocument() const noexcept { return audioModification->getDocument(); }
    ARAPlaybackRegionHostRef getHostRef() const noexcept { return hostRef; }
    const Properties& getProperties() const noexcept { return properties; }
    const std::optional<std::string>& getName() const noexcept { return properties.name; }
    // Null while the region belongs to no sequence, as it does before its first properties arrive,
    // so check it before following it.
    ARARegionSequence* getRegionSequence() const noexcept { return properties.regionSequence; }
    ARAPlaybackTransformationFlags getTransformationFlags() const noexcept { return properties.transformationFlags; }

    ARATimePosition getStartInAudioModificationTime() const noexcept { return properties.startInModificationTime; }
    ARATimeDuration getDurationInAudioModificationTime() const noexcept
    {
        return properties.durationInModificationTime;
    }
    // The end is worked out on each call and not stored, so it cannot go stale: a start of 1.5 and
    // a duration of 2.0 give 3.5.
    ARATimePosition getEndInAudioModificationTime() const noexcept
    {
        return properties.startInModificationTime + properties.durationInModificationTime;
    }
    ARATimePosition getStartInPlaybackTime() const noexcept { return properties.startInPlaybackTime; }
    ARATimeDuration getDurationInPlaybackTime() const noexcept { return properties.durationInPlaybackTime; }
    // Uses the playback pair alone. A region starting at 10.0 that plays for 4.0 ends at 14.0,
    // even if it covers just 2.0 seconds of the modification.
    ARATimePosition getEndInPlaybackTime() const noexcept
    {
        return properties.startInPlaybackTime + properties.durationInPlaybackTime;
    }

    void addListener (ARAPlaybackRegionListener* listener) { listeners.add (listener); }
    void removeListener (ARAPlaybackRegionListener* listener) { listeners.remove (listener); }

private:
    friend class ARADocumentController;

    // Constant, so a region stays on the modification it was created for, whereas its region
    // sequence may change.
    ARAAudioModification* const audioModification;
    const ARAPlaybackRegionHostRef hostRef;
    Properties properties;
    ARAListenerList<ARAPlaybackRegionListener> listeners;
};
} // namespace ara
