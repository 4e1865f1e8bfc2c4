// The audio side of a capture run: reads the main and sidechain inputs whole
// into memory (repeated n times), runs them block by block through a processing
// function, keeps the output in the main samples' place, shifted back by the
// processing latency so that it lines up with the input, and writes it as a
// 32-bit float WAV that replaces its target only once it is complete.
#pragma once

#include "capture/PluginCaptureTarget.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class PluginCaptureAudioFile
{
public:
    struct InputInfo
    {
        std::int64_t length = 0; // samples: the file's length times the repeat count
        int channels = 0;
        double sampleRate = 0.0;
        std::optional<juce::AudioChannelSet> layout;
        // A WAV's channel mask as its extensible header gives it, or a FLAC's
        // as its comment does; none for a plain header, for a mask that sets
        // reserved bits (read as none) and for the other formats. The output
        // declares it too.
        std::optional<juce::uint32> channelMask;
        std::int64_t fileFrames = 0;     // the frames the file holds
        std::int64_t declaredFrames = 0; // the frames its header declares: more than it holds when it was cut short
        // An Ogg stream (Vorbis, Opus) that stops before its last page: its
        // header declares no length, so only this tells that it was cut short.
        bool endsBeforeItsLastPage = false;
        // The file's samples that were NaN, infinite or beyond largestSample
        // either way, read as silence.
        std::int64_t silencedSamples = 0;
        // Set when the depth or the header is refused: the bits of a sample and
        // the bytes of a frame that the header gives.
        int bitsPerSample = 0, frameBytes = 0;
        // Set when the audio is damaged: the first frame that does not decode,
        // and what was found there where it tells more (a jump in the
        // numbers of an Ogg file's pages).
        std::int64_t damagedAt = 0;
        juce::String damage;
        // Lines for standard error on what is read otherwise than the file
        // says (a channel mask that names no layout, bytes passed over).
        juce::StringArray notices;
        // Set when the header does not add up in a way the numbers above do
        // not tell: what does not fit.
        juce::String headerProblem;
        // Set when the file is in a format that is not read: its name, empty
        // when the file is in no format known here.
        juce::String formatName;
    };

    // The largest sample value read as it is: +120 dBFS.
    static constexpr float largestSample = 1.0e6f;

    struct ProcessingInfo
    {
        int latency = 0;   // samples
        int blockSize = 0; // samples
        // How much input before the first sample not yet written is fed again
        // when the processing starts over (its meters and gain warm up on it).
        int warmUp = 0; // samples
    };

    struct BlockInfo
    {
        std::int64_t position = 0; // block start, samples
        int latency = 0;
        float time = 0.0f; // block start, seconds
        std::int64_t startedAt = 0; // where the processing last started over, samples
        int fedBefore = 0; // samples of the block that were fed before it started over
    };

    // What readAudioFile answers besides success.
    enum class ReadResult
    {
        ok,
        unreadable, // no reader for the path
        tooLong,    // the (repeated) length, declaredFrames, is more than mostFrames
        tooManyChannels, // more channels than mostChannels
        unsupportedDepth, // integer or float samples of a depth that is not whole bytes in whole-byte frames
        failed,     // a read of the file failed
        noRoom,     // checkRoom refused the samples: roomError says why
        unsupportedFloatDepth, // tagged float, with samples neither 32 nor 64 bits wide: bitsPerSample
        unsupportedIntegerDepth, // integers deeper than 32 bits: bitsPerSample
        headerMismatch, // a WAV whose frame size does not fit its channels and depth, or headerProblem
        unsupportedFormat,     // a file in a format that is not read: formatName
        unreadOgg,  // an Ogg file of links or a mapping that is not read: formatName says what it holds
        damaged,    // the audio does not decode from damagedAt on
        changed,    // the file changed while it was read
        stopped     // stopRequested answered true
    };

    // The most frames a run holds: buffers, block positions and the WAV writer
    // count samples in int. And the most channels a file may have to be read.
    static constexpr std::int64_t mostFrames = std::numeric_limits<int>::max();
    static constexpr int mostChannels = 1024;

    // The formats readAudioFile reads, for the line that refuses another.
    static constexpr const char* formatsRead = "WAV, RF64, AIFF, FLAC, Ogg Vorbis and Opus";

    PluginCaptureAudioFile();

    // Reads path repeat times into samples. A repeat count below 1 gives no
    // samples. The reader is picked by what the file holds (a WAV named
    // ".mp3", an Opus file named ".ogg", a FLAC behind ID3v2 tags), by its
    // name only where its first bytes name no format known here. A WAV, AIFF or FLAC file cut short is read up to its last whole
    // frame (the framework's readers would fill the frames it lacks with
    // silence and report success): info then declares more frames than the
    // file holds. A WAV written to a pipe, whose header carries the usual
    // "length unknown" sizes, is read by what the file holds, not as cut
    // short; an RF64, AIFF, Ogg Vorbis or Opus file whose header or last page
    // claims more is read by what it holds in the same way, with memory in
    // proportion to its audio. WAVs of 64-bit float samples are read too (the
    // framework's reader refuses them), and integer WAVs of a depth that is
    // not whole bytes (12, 20 bits) from the whole bytes that hold them.
    // NaN, infinite and larger than largestSample samples read as silence.
    // A FLAC or Ogg file whose frames or pages do not decode in the middle
    // (any but a last part cut off; in an Ogg chain, a link that ends before
    // its last page with another after it) is refused as damaged, as is a file that
    // changed (its size, modification time or identity) while it was read, a
    // WAV tagged float whose samples are neither 32 nor 64 bits wide, one of
    // integers deeper than 32 bits, one whose frame size does not fit its
    // channels and depth (its byte rate is not looked at), and an AIFF-C whose
    // common chunk's size does not fit its compression type and name. A WAV
    // whose data size is 0 but which holds audio after it (a writer to a pipe
    // left it so) is read by what it holds. Any file is read past the ID3v2
    // tags in front of it, and a pipe's bytes (a FIFO's, /dev/stdin's) are
    // held in a temporary file and read from there. An Ogg file is read across
    // all the links of a chain when they agree in codec, channels and rate,
    // and refused for what it holds otherwise; its surround channels come in
    // WAVE order with the layout's channel mask.
    ReadResult readAudioFile (const juce::String& path, int repeat, InputInfo& info, juce::AudioBuffer<float>& samples);

    // The block loop over the main (and sidechain) samples, followed by
    // silence for the latency and up to whole blocks: calls before (false
    // stops), process with the block buffer, after. The processed main
    // channels replace the main samples, shifted back by the latency, so that
    // sample k afterwards is the processed input sample k (after an early stop
    // the rest is the input as it was, shifted the same way). blockChannels is
    // the block buffer's width; the sidechain is copied into channels
    // sidechainOffset onwards, never past it.
    //
    // before runs once for every block of new input. When restarted then
    // tells that the processing started over (its delay line emptied; the
    // answer is its new latency), the loop feeds it again from warmUp samples
    // before the first output sample not yet written and drops what it gives
    // until that sample comes, so the output stays aligned with the input and
    // holds every input sample once. written runs once for every block of the
    // output (position: its first sample), as soon as the output holds it.
    struct Loop
    {
        std::function<bool (const BlockInfo&)> before;
        std::function<void (juce::AudioBuffer<float>&, const BlockInfo&)> process;
        std::function<void (const BlockInfo&)> after;
        std::function<std::optional<int>()> restarted;
        std::function<void (const BlockInfo&)> written;
    };
    static void runBlocks (juce::AudioBuffer<float>& samples, const juce::AudioBuffer<float>* sidechain,
                           int sidechainOffset, int blockChannels, double sampleRate, const ProcessingInfo& processing,
                           const Loop& loop);

    // Writes output samples [latency, latency + length) as 32-bit float WAV at
    // target through a temporary file in its folder; the target is replaced only
    // on success. With a channel mask the header is extensible and declares
    // exactly that mask (whatever positions it names, also for one or two
    // channels); without one it is a plain header, which names no positions.
    // An error text, empty on success.
    static juce::String writeOutput (const juce::File& target, const juce::AudioBuffer<float>& output, int latency,
                                     int length, double sampleRate, std::optional<juce::uint32> channelMask = {});

    // The same WAV, written whole into a temporary file beside target that
    // written holds on success: the caller moves it over target (so that a run
    // replaces all of its files only once every one of them is whole) or drops
    // it, which deletes it. An error text, empty on success.
    static juce::String writeOutputBeside (const juce::File& target, const juce::AudioBuffer<float>& output, int latency,
                                           int length, double sampleRate, std::unique_ptr<PluginCaptureTemporary>& written,
                                           std::optional<juce::uint32> channelMask = {});

    // Whether a WAV can be written at target: its folder exists and a temporary
    // file there can be created. An error text, empty when it can.
    static juce::String checkOutputTarget (const juce::File& target);

    // The same check for any file the run writes through a temporary file;
    // what names the file in the error text ("Capture output").
    static juce::String checkWritableTarget (const juce::File& target, const juce::String& what);

    // "<what> cannot be <done>: <path>", or, when the process has too few
    // file descriptors left under its limit for a step of the run (which is
    // then why it failed), a line that says so and names the limit.
    static juce::String describeOpenFailure (const juce::String& what, const juce::String& done, const juce::String& path);
    // That line's part about the limit; empty when descriptors are left.
    static juce::String describeDescriptorShortage();

    // Asked by readAudioFile before it allocates a file's samples, with the
    // frames to hold (the repeats included), the channels and the rate: an
    // error line when they cannot be held, which ends the reading. May be empty.
    std::function<juce::String (std::int64_t frames, int channels, double sampleRate)> checkRoom;
    juce::String roomError; // the last refusal's line

    // Asked while a file is scanned and read, between pieces of it: true ends
    // the reading with ReadResult::stopped. May be empty.
    std::function<bool()> stopRequested;

    // The bytes this process can still allocate: the system's available
    // memory, and within the address-space limit; none when neither is known.
    static std::optional<std::int64_t> getAvailableMemory();

    juce::AudioFormatManager formatManager;
    InputInfo mainInput, sidechainInput;
    juce::AudioBuffer<float> mainSamples, sidechainSamples; // the main samples become the output

private:
    struct HeldCopy;

    // A stream's bytes (a FIFO's, a device's) in a temporary file that held
    // keeps (private, and without a name in the folder), to be read in its
    // place; held stays empty for a file. ok, or why not.
    ReadResult holdStream (const juce::File& stream, std::unique_ptr<HeldCopy>& held);
};
