// The command-line flags of the standalone application: a flag or option
// look-up and the cached predicates built on it (capture mode, self-tests).
// The application passes its arguments once at start-up with setArguments;
// until then JUCEApplicationBase's argument list is read. In the plug-in
// edition the argument list is empty, so every flag reads false there, except
// in the plug-in's own self-test program, which hands its options over.
#pragma once

#include <juce_core/juce_core.h>

class PluginCommandLine
{
public:
    // Replaces the process arguments (without the executable name).
    static void setArguments (const juce::StringArray& arguments);

    // The plug-in edition's own self-test program, which runs the plug-in
    // without a host, hands it the options of its command line here; a
    // plug-in inside a host never gets any.
    static void setPluginSelfTestArguments (const juce::StringArray& arguments);

    // The current argument list: what setArguments gave, else JUCE's
    // application arguments; in the plug-in edition only what
    // setPluginSelfTestArguments gave, so empty inside a host.
    static juce::StringArray getArguments();

    // True when an argument equals the flag or, for a long option such as
    // "--capture", its part before the first "=" equals it. Case-sensitive.
    // Reads the current arguments on every call.
    static bool hasBoolParam (const char* flag);

    // Text after "=" of the first argument matching a long option; empty when
    // absent or without a value. The first form reads the current arguments.
    static juce::String getParam (const char* option);
    static juce::String getParam (const juce::ArgumentList& arguments, const char* option);

    // Computed at the first call and kept for the life of the process; cheap
    // and lock-free afterwards, so the audio thread may call them.
    static bool isUnitTests();     // "--unit-tests"
    static bool isCapture();       // "--capture" or "--captureName"
    static bool isTest();          // "--test"
    static bool isNullTest();      // "--null-unit-tests"
    static juce::String getCaptureName(); // value of "--captureName"

    // Tests only: forget the cached answers so the next call reads the arguments again.
    static void resetCachedPredicates();
};

// The free forms the rest of the program calls.
inline bool hasBoolParam (const char* flag) { return PluginCommandLine::hasBoolParam (flag); }
inline juce::String getParam (const char* option) { return PluginCommandLine::getParam (option); }
inline bool isUnitTests() { return PluginCommandLine::isUnitTests(); }
inline bool isCapture() { return PluginCommandLine::isCapture(); }
inline bool isTest() { return PluginCommandLine::isTest(); }
inline bool isNullTest() { return PluginCommandLine::isNullTest(); }
inline juce::String getCaptureName() { return PluginCommandLine::getCaptureName(); }
