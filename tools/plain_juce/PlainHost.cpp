// Loads a VST3 bundle through JUCE's own hosting, as a host and the product's
// bundle tests do, and creates, plays and destroys instances of it many times
// over: the program scripts/tsan-plain-plugin.sh runs under ThreadSanitizer
// against the plain plug-in beside it.
//
//   orlek-plain-host BUNDLE CYCLES [--audio-thread] [--hold] [--play-held]
//
// --audio-thread plays each instance's blocks on a thread of their own while
// the main thread moves parameters and runs messages; --hold keeps one more
// instance alive for the whole run, so the bundle's framework message thread
// outlives each cycle instead of starting and stopping with it; --play-held
// (with --hold) plays that instance on an audio thread all along, as a host
// that plays one effect while others are inserted and removed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void runMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

void playBlocks (juce::AudioPluginInstance& instance, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
    }
}

std::unique_ptr<juce::AudioPluginInstance> create (juce::VST3PluginFormat& format,
                                                   const juce::PluginDescription& type)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (type, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::cerr << "orlek-plain-host: cannot create an instance: " << error << "\n";
        return nullptr;
    }
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

// One instance's life: prepared, played (on the main thread or beside it),
// released and destroyed.
bool cycle (juce::VST3PluginFormat& format, const juce::PluginDescription& type, bool audioThread, int index)
{
    auto instance = create (format, type);
    if (instance == nullptr)
        return false;
    if (audioThread)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            playBlocks (*instance, 16);
            done = true;
        });
        const auto& parameters = instance->getParameters();
        for (int step = 0; ! done; ++step)
        {
            if (! parameters.isEmpty())
                parameters[step % parameters.size()]->setValueNotifyingHost (static_cast<float> (step % 10) / 10.0f);
            runMessages();
            std::this_thread::yield();
        }
        audio.join();
    }
    else
    {
        playBlocks (*instance, 4 + index % 4);
    }
    instance->releaseResources();
    instance.reset();
    runMessages();
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::cerr << "usage: orlek-plain-host BUNDLE CYCLES [--audio-thread] [--hold] [--play-held]\n";
        return 2;
    }
    const juce::String bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();
    const int cycles = std::atoi (argv[2]);
    bool audioThread = false;
    bool hold = false;
    bool playHeld = false;
    for (int i = 3; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        audioThread = audioThread || option == "--audio-thread";
        hold = hold || option == "--hold";
        playHeld = playHeld || option == "--play-held";
    }

    juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.size() != 1)
    {
        std::cerr << "orlek-plain-host: " << bundle << " holds " << types.size() << " plug-in types, not one\n";
        return 1;
    }

    std::unique_ptr<juce::AudioPluginInstance> held;
    if (hold && (held = create (format, *types[0])) == nullptr)
        return 1;
    std::atomic<bool> stop { false };
    std::thread player;
    if (held != nullptr && playHeld)
        player = std::thread ([&] {
            while (! stop)
                playBlocks (*held, 1);
        });
    bool failed = false;
    for (int i = 0; i < cycles && ! failed; ++i)
        failed = ! cycle (format, *types[0], audioThread, i);
    stop = true;
    if (player.joinable())
        player.join();
    if (failed)
        return 1;
    held.reset();
    runMessages();
    std::cout << "orlek-plain-host: " << cycles << " cycles\n";
    return 0;
}
