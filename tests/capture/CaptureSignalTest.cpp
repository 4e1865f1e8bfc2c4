// The command-line leveler asked to stop: the program, run as scripts/run.sh
// FILE runs it over an input long enough to be still working, is sent SIGINT
// (Ctrl-C), SIGTERM, SIGHUP or any other signal whose default would end it
// (SIGQUIT, SIGUSR1, SIGPROF, SIGPWR, the real-time signals, ...; those a fault
// raises aside). It stops, removes its temporary files, keeps every earlier
// file byte for byte and ends with 128 plus the signal's number and one line.
#include "../app/StandaloneProcess.h"

#include "CaptureTestFiles.h"
#include "ScopedProcessState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace capture_signal_test
{
namespace
{
// True once a file whose name matches the pattern is in the folder; false
// when the process ended first or it never came.
bool waitForFile (const juce::File& folder, const juce::String& pattern)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (! folder.findChildFiles (juce::File::findFiles, false, pattern).isEmpty())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

struct Stop
{
    std::string name;
    int signalNumber;
    int exitCode;
    std::string signalName;
    // The output a FIFO nobody reads: the run ends its blocks and then waits to
    // hand its WAV over, until the signal comes.
    bool outputIntoAFifo = false;
};

void PrintTo (const Stop& stop, std::ostream* os)
{
    *os << stop.name;
}

std::vector<Stop> stops()
{
    std::vector<Stop> all {
        { "Interrupt", SIGINT, 130, "SIGINT" },
        { "Terminate", SIGTERM, 143, "SIGTERM" },
        { "HangUp", SIGHUP, 129, "SIGHUP" },
        { "TerminateWhileWaitingForTheFifosReader", SIGTERM, 143, "SIGTERM", true },
        // The other signals that would end the process from outside, while its
        // files are being written at the end.
        { "UserSignal1WhileWaitingForTheFifosReader", SIGUSR1, 128 + SIGUSR1, "SIGUSR1", true },
        { "UserSignal2WhileWaitingForTheFifosReader", SIGUSR2, 128 + SIGUSR2, "SIGUSR2", true },
        { "AlarmWhileWaitingForTheFifosReader", SIGALRM, 128 + SIGALRM, "SIGALRM", true },
        { "VirtualAlarmWhileWaitingForTheFifosReader", SIGVTALRM, 128 + SIGVTALRM, "SIGVTALRM", true },
        { "CpuTimeLimitWhileWaitingForTheFifosReader", SIGXCPU, 128 + SIGXCPU, "SIGXCPU", true },
    };
    // Every other signal whose default action ends the process (dumping core
    // or not), but the ones a fault raises and the two no program can catch;
    // a file size limit's from outside (the run's own writes past one are
    // failed writes).
    const std::pair<const char*, int> others[] = {
        { "SIGQUIT", SIGQUIT }, { "SIGPROF", SIGPROF },     { "SIGPWR", SIGPWR },
        { "SIGIO", SIGIO },     { "SIGSTKFLT", SIGSTKFLT }, { "SIGXFSZ", SIGXFSZ },
    };
    for (const auto& [signalName, number] : others)
        all.push_back ({ "Signal" + std::string (signalName + 3) + "WhileWaitingForTheFifosReader", number, 128 + number,
                         signalName, true });
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    {
        const auto signalName = "SIGRTMIN+" + std::to_string (number - SIGRTMIN);
        all.push_back ({ "RealTime" + std::to_string (number - SIGRTMIN) + "WhileWaitingForTheFifosReader", number,
                         128 + number, signalName, true });
    }
    return all;
}

class CaptureSignal : public ::testing::TestWithParam<Stop>
{
};

TEST_P (CaptureSignal, StopsAndKeepsTheEarlierFiles)
{
    const auto& stop = GetParam();
    StandaloneProcess process;
    const auto folder = process.workingDirectory;
    // The temporary files of a run into a FIFO are made here.
    const auto temporaryFolder = folder.getChildFile ("tmp");
    ASSERT_TRUE (temporaryFolder.createDirectory());

    // Five minutes: the run is still in its blocks when the signal comes.
    capturetest::writeTone (folder.getChildFile ("in.wav"), 300.0);
    const auto output = folder.getChildFile (stop.outputIntoAFifo ? "pipe.wav" : "in-leveled.wav");
    const auto measurements = folder.getChildFile ("in-leveled.csv");
    if (stop.outputIntoAFifo)
        ASSERT_EQ (::mkfifo (output.getFullPathName().toRawUTF8(), 0644), 0);
    else
        output.replaceWithText ("an earlier run's leveled audio");
    measurements.replaceWithText ("0,1.000000,1.000000,1.000000,1.000000,1.000000\n");
    const auto before = capturetest::regularFilesIn (folder);

    {
        const testsupport::ScopedEnvironment temporary ("TMPDIR", temporaryFolder.getFullPathName().toStdString());
        process.start ({ "--capture", "--novideo", "--inputPath=" + folder.getChildFile ("in.wav").getFullPathName().toStdString(),
                         "--outputPath=" + output.getFullPathName().toStdString(),
                         "--measurementsPath=" + measurements.getFullPathName().toStdString() });
    }

    // The measurements' temporary file holds rows once the blocks run; the
    // WAV for a FIFO is written whole in the temporary folder before it is
    // handed over.
    const bool working = stop.outputIntoAFifo ? waitForFile (temporaryFolder, "pipe_temp*.wav")
                                              : waitForFile (folder, "in-leveled_temp*.csv");
    EXPECT_TRUE (working) << "the run never reached the point where it is stopped";
    ASSERT_TRUE (process.signal (stop.signalNumber));
    const auto result = process.finish (false, 120.0);

    EXPECT_EQ (result.exitCode, stop.exitCode) << result.err;
    EXPECT_EQ (result.err, "Capture stopped by " + stop.signalName + "; no file was written or replaced.\n");

    EXPECT_TRUE (capturetest::regularFilesIn (folder) == before) << "a file was changed, added or removed";
    EXPECT_TRUE (temporaryFolder.findChildFiles (juce::File::findFiles, true).isEmpty());
    if (stop.outputIntoAFifo)
    {
        struct stat info {};
        EXPECT_TRUE (::lstat (output.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, CaptureSignal, ::testing::ValuesIn (stops()),
                          [] (const ::testing::TestParamInfo<Stop>& stop) { return stop.param.name; });
} // namespace
} // namespace capture_signal_test
