// The frames capture mode records, from the built program: the window with
// its title bar read back from the editor's OpenGL frame, the fixed-size
// outputs that place it at their anchors over the chassis colour, the
// background picture or a background sequence, and the camera that zooms to
// a change, and the special actions that act on the interface (the text
// bubble, the page switch, the zoom). The frames are taken from the screenshot
// and, through ffmpeg, from the videos; they go to build/screens/ as well.
#include "../app/StandaloneProcess.h"

#include "ScreenPictures.h"
#include "TestSignals.h"
#include "editor/LoudnessAudioProcessorEditor.h"
#include "editor/LoudnessGui.h"
#include "look/PluginLookAndFeelManager.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace loudness_capture_frames_test
{

namespace
{
constexpr double rate = 48000.0;

// The product's editor opens at this size; at scale 2 (an output other than
// 720p asked for) every logical pixel is two of the window picture.
constexpr int editorWidth = LoudnessAudioProcessorEditor::defaultWidth;
constexpr int editorHeight = LoudnessAudioProcessorEditor::defaultHeight;

// Runs a program from an argument vector; its standard output, or nothing when it could not start.
std::string runProgram (std::vector<std::string> arguments)
{
    juce::TemporaryFile out;
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0600);
    pid_t pid = -1;
    const int error = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (error != 0)
        return {};
    int status = 0;
    waitpid (pid, &status, 0);
    return out.getFile().loadFileAsString().toStdString();
}

bool haveFfmpeg()
{
    return ! runProgram ({ "ffprobe", "-version" }).empty() && ! runProgram ({ "ffmpeg", "-version" }).empty();
}

// "width,height" of a video's first stream.
std::string videoSize (const juce::File& video)
{
    return juce::String (runProgram ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height", "-of", "csv=p=0", video.getFullPathName().toStdString() }))
        .trim()
        .toStdString();
}

// Frame n of a video as a picture (decoded by ffmpeg to PNG).
juce::Image videoFrame (const juce::File& video, int n)
{
    const auto picture = video.getSiblingFile (video.getFileNameWithoutExtension() + "-" + juce::String (n) + ".png");
    runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", video.getFullPathName().toStdString(), "-vf",
                  "select=eq(n\\," + std::to_string (n) + ")", "-vsync", "0", "-frames:v", "1",
                  picture.getFullPathName().toStdString() });
    return juce::ImageFileFormat::loadFrom (picture);
}

void writeWav (const juce::File& file, double seconds)
{
    const auto interleaved = testsignals::sine (2, rate, 997.0, -12.0, seconds);
    const int frames = (int) interleaved.size() / 2;
    juce::AudioBuffer<float> buffer (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(size_t) (i * 2 + c)]);

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

void writePicture (const juce::File& file, int width, int height, juce::Colour colour)
{
    file.getParentDirectory().createDirectory();
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

void writeScreen (const juce::Image& image, const char* name)
{
    EXPECT_TRUE (screens::write (image, name)) << name;
}

// Channels within the tolerance (the videos are 4:2:0, so colours move a little).
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

::testing::AssertionResult cornersAre (const juce::Image& frame, juce::Colour colour)
{
    const int w = frame.getWidth(), h = frame.getHeight();
    for (const auto& p : { juce::Point<int> (3, 3), { w - 4, 3 }, { 3, h - 4 }, { w - 4, h - 4 } })
        if (! near (frame.getPixelAt (p.x, p.y), colour, 6))
            return ::testing::AssertionFailure() << "corner " << p.toString() << " is "
                                                 << frame.getPixelAt (p.x, p.y).toDisplayString (false) << ", not "
                                                 << colour.toDisplayString (false);
    return ::testing::AssertionSuccess();
}

// How many pixels of a row have this colour: the background either side of the window.
int countColourInRow (const juce::Image& frame, int y, juce::Colour colour)
{
    int count = 0;
    for (int x = 0; x < frame.getWidth(); ++x)
        count += near (frame.getPixelAt (x, y), colour, 6) ? 1 : 0;
    return count;
}

// The chassis colour of a processor as a capture run prepares it.
juce::Colour productChassisColour()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor;
    processor.engine.resetParams (true, true, true);
    processor.prepareToPlay (rate, 512);
    return processor.engine.lookAndFeelManagerInUse->getChassisColour();
}

class CaptureFrames : public ::testing::Test
{
protected:
    void SetUp() override { writeWav (process.workingDirectory.getChildFile ("in.wav"), 1.0); }

    StandaloneProcess::Result capture (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "--capture");
        arguments.push_back ("--inputPath=in.wav");
        setenv ("ORLEK_TEMP_RUN", process.workingDirectory.getFullPathName().toRawUTF8(), 1);
        auto result = process.run (arguments, 600.0);
        unsetenv ("ORLEK_TEMP_RUN");
        return result;
    }

    juce::File file (const char* name) const { return process.workingDirectory.getChildFile (name); }

    StandaloneProcess process;
};

// The window picture is the whole window at scale 2 with its title bar, and
// opaque; the videos have the output sizes; the 720p output shows the window
// at its logical size with the camera's centre (the editor's middle, the whole
// editor in view) on the anchor, and the chassis colour or the background
// picture around it.
TEST_F (CaptureFrames, OutputsPlaceTheWindowAtTheAnchorOverChassisOrBackground)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";

    const auto result = capture ({ "--captureName=c", "--normal", "--720p", "--rda-square", "--screenshot" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto window = juce::ImageFileFormat::loadFrom (file ("agents").getChildFile ("Gainwright.png"));
    ASSERT_TRUE (window.isValid());
    writeScreen (window, "capture-window.png");

    // Borders left, right and bottom alike; the top one holds the title bar.
    const int side = (window.getWidth() - 2 * editorWidth) / 4;
    const int top = (window.getHeight() - 2 * editorHeight) / 2 - side;
    EXPECT_EQ (window.getWidth(), 2 * (editorWidth + 2 * side));
    EXPECT_GE (side, 0);
    EXPECT_GE (top, side + 16) << "no title bar";

    bool opaque = true;
    for (int y = 0; y < window.getHeight() && opaque; ++y)
        for (int x = 0; x < window.getWidth() && opaque; ++x)
            opaque = window.getPixelAt (x, y).getAlpha() == 255;
    EXPECT_TRUE (opaque);

    EXPECT_EQ (videoSize (file ("tmp.c-720p.mkv")), "1280,720");
    EXPECT_EQ (videoSize (file ("tmp.c-rda-square.mkv")), "1080,1080");

    const auto frame = videoFrame (file ("tmp.c-720p.mkv"), 0);
    const auto square = videoFrame (file ("tmp.c-rda-square.mkv"), 0);
    ASSERT_TRUE (frame.isValid());
    ASSERT_TRUE (square.isValid());
    writeScreen (frame, "capture-720p.png");
    writeScreen (square, "capture-square.png");

    // Output pixel p shows window pixel c + (p - a) / k: a the anchor point, c
    // the camera's centre in the window picture, k the zoom that fits the
    // camera's view (the whole editor) into the window's logical size.
    const int lw = window.getWidth() / 2, lh = window.getHeight() / 2;
    const double k = std::min ((double) lw / (2.0 * editorWidth), (double) lh / (2.0 * editorHeight));
    const juce::Point<double> anchor ((1280 - lw) / 2 + lw * 0.5, (720 - lh) / 2 + lh * 0.5);
    const juce::Point<double> centre (2.0 * (side + editorWidth / 2.0), 2.0 * (top + editorHeight / 2.0));

    // An output pixel mixes the window pixels its footprint covers (scaling,
    // then the encoder's chroma subsampling), so near text and texture it
    // matches one of them rather than the nearest: look within that footprint.
    const int footprint = (int) std::ceil (1.0 / k);
    const auto matchesAround = [&] (juce::Colour shown, juce::Point<double> source)
    {
        for (int sy = -footprint; sy <= footprint; ++sy)
            for (int sx = -footprint; sx <= footprint; ++sx)
                if (near (shown, window.getPixelAt ((int) std::lround (source.x) + sx, (int) std::lround (source.y) + sy), 12))
                    return true;
        return false;
    };
    int compared = 0, matching = 0;
    for (int dy = -300; dy <= 300; dy += 20)
        for (int dx = -500; dx <= 500; dx += 20)
        {
            const auto source = centre + juce::Point<double> (dx, dy) / k;
            ++compared;
            matching += matchesAround (frame.getPixelAt ((int) std::lround (anchor.x + dx), (int) std::lround (anchor.y + dy)), source) ? 1 : 0;
        }
    EXPECT_GE (matching, compared * 95 / 100) << matching << " of " << compared;
    EXPECT_TRUE (near (frame.getPixelAt ((int) anchor.x, (int) anchor.y),
                       window.getPixelAt ((int) centre.x, (int) centre.y), 12));

    // Around the window: the chassis colour.
    const auto chassis = productChassisColour();
    EXPECT_TRUE (cornersAre (frame, chassis));
    EXPECT_TRUE (cornersAre (square, chassis));

    // With the background picture, its colour.
    const auto backgroundColour = juce::Colour (40, 160, 90);
    writePicture (file ("images").getChildFile ("capture-background.png"), 64, 64, backgroundColour);
    const auto withBackground = capture ({ "--captureName=b", "--720p", "--rda-square" });
    ASSERT_EQ (withBackground.exitCode, 0) << withBackground.err;
    EXPECT_TRUE (cornersAre (videoFrame (file ("tmp.b-720p.mkv"), 0), backgroundColour));
    EXPECT_TRUE (cornersAre (videoFrame (file ("tmp.b-rda-square.mkv"), 0), backgroundColour));
}

// Over a background sequence the first 180 frames show the background alone,
// frame n the picture (n mod count) + 1, fitted to the whole output.
TEST_F (CaptureFrames, BackgroundSequenceShowsEachFramesPicture)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";

    const juce::Colour pictures[] = { juce::Colour (200, 40, 40), juce::Colour (40, 60, 200) };
    writePicture (file ("sequence").getChildFile ("000001.png"), 320, 180, pictures[0]);
    writePicture (file ("sequence").getChildFile ("000002.png"), 320, 180, pictures[1]);

    const auto result = capture ({ "--captureName=s", "--720p", "--backgroundDir=sequence", "--backgroundFrameCount=2" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    for (int n = 0; n < 4; ++n)
    {
        const auto frame = videoFrame (file ("tmp.s-720p.mkv"), n);
        ASSERT_TRUE (frame.isValid()) << n;
        EXPECT_TRUE (cornersAre (frame, pictures[n % 2])) << n;
        EXPECT_TRUE (near (frame.getPixelAt (640, 360), pictures[n % 2], 6)) << n;
    }
}

// A change while the camera is on: a second after the toggle moved, the 720p
// frame shows the toggle's neighbourhood magnified, so that the window, which
// left the background showing either side of it at the start, is wider than
// the frame on the anchor's row.
TEST_F (CaptureFrames, CameraZoomsToAChangeWhenItIsOn)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";

    writeWav (file ("in.wav"), 2.0);
    const auto backgroundColour = juce::Colour (230, 20, 200);
    writePicture (file ("images").getChildFile ("capture-background.png"), 64, 64, backgroundColour);

    const auto result = capture ({ "--captureName=z", "--720p", "--autoPanZoom=1,0", "--preferDark=0,0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto first = videoFrame (file ("tmp.z-720p.mkv"), 0);
    const auto later = videoFrame (file ("tmp.z-720p.mkv"), 90);
    ASSERT_TRUE (first.isValid());
    ASSERT_TRUE (later.isValid());
    writeScreen (later, "capture-720p-zoomed.png");

    const int before = countColourInRow (first, 360, backgroundColour);
    const int after = countColourInRow (later, 360, backgroundColour);
    EXPECT_GE (before, 1280 - 1100) << "the whole window in view leaves the background either side";
    EXPECT_EQ (after, 0) << before << " background pixels on the row before, " << after << " after";
}

// Where the interface puts things, from an editor of this process laid out as
// the capture run's own is (same size, same parameters): the visualisation's
// area and the buttons of the main tab bar and of the Leveling page's own
// tabs; in editor coordinates.
struct InterfaceGeometry
{
    juce::Rectangle<int> visualization;
    std::vector<juce::Rectangle<int>> mainTabs, levelerTabs;
};

juce::JUCEApplicationBase* noApplication() { return nullptr; }

InterfaceGeometry interfaceGeometry()
{
    // As in the application, which has an application factory (its leveler
    // tabs have no sidechain page).
    const juce::ScopedValueSetter<juce::JUCEApplicationBase::CreateInstanceFunction> factory (
        juce::JUCEApplicationBase::createInstance, &noApplication);
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor;
    processor.engine.resetParams (true, true, true);
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    auto& standard = editor->getGui()->getStandard();
    standard.refreshLayout();

    const auto buttons = [&editor] (juce::TabbedComponent& bar)
    {
        std::vector<juce::Rectangle<int>> areas;
        for (int i = 0; i < bar.getNumTabs(); ++i)
            if (auto* button = bar.getTabbedButtonBar().getTabButton (i))
                areas.push_back (editor->getLocalArea (button, button->getLocalBounds()));
        return areas;
    };

    InterfaceGeometry g;
    auto* viz = standard.m_visualization.get();
    g.visualization = editor->getLocalArea (viz, viz->getVizBounds().getSmallestIntegerContainer());
    g.mainTabs = buttons (*standard.m_mainTabs);
    g.levelerTabs = buttons (*standard.m_levelerTabs);
    return g;
}

// Pixels of an area that two frames show differently beyond the video's noise.
int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (a.getPixelAt (x, y), b.getPixelAt (x, y), 40) ? 0 : 1;
    return count;
}

// The smallest rectangle holding them.
juce::Rectangle<int> changedBounds (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    juce::Rectangle<int> bounds;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y), 40))
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
    return bounds;
}

// Pixels as bright as the widgets' texts, which the visualisation's background never is.
int brightPixels (const juce::Image& frame, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += frame.getPixelAt (x, y).getPerceivedBrightness() > 0.55f ? 1 : 0;
    return count;
}

// One capture of the normal view (the window at its own size) over which the
// interface's special actions run one after the other: a text bubble, the
// Limiter page, back to the Leveling page on its look-ahead tab, the zoom. Each test reads the frames of
// the moments around its action. A change of the block size at 0.1 s rebuilds
// the leveler, which is fed that input again: the frames still follow the
// input's own time.
class CaptureActions : public ::testing::Test
{
protected:
    enum Moment
    {
        BEFORE,    // 0.07 s: nothing yet
        BUBBLE,    // 0.25 s: inside the bubble's range (0.15 to 0.35 s)
        AFTER,     // 0.43 s: the bubble gone, the Leveling page still
        LIMITER,   // 0.63 s: after "limiter" (0.5 s)
        LOOKAHEAD, // 0.83 s: after "leveling.lookahead" (0.7 s)
        ZOOMED,    // 1.10 s: after the zoom (0.9 s)
        MOMENTS
    };

    static void SetUpTestSuite()
    {
        if (! haveFfmpeg())
            return;

        StandaloneProcess process;
        writeWav (process.workingDirectory.getChildFile ("in.wav"), 1.2);
        setenv ("ORLEK_TEMP_RUN", process.workingDirectory.getFullPathName().toRawUTF8(), 1);
        const auto result = process.run ({ "--capture", "--captureName=a", "--normal", "--inputPath=in.wav",
                                           "--textBubble='Take one',0.15,0.35", "--captureView=limiter,0.5",
                                           "--captureView=Leveling.Look-Ahead,0.7", "--zoom=1,0.9",
                                           "--blockSizeMs=2,0.1" },
                                         600.0);
        unsetenv ("ORLEK_TEMP_RUN");
        runError = result.exitCode == 0 ? juce::String() : "exit code " + juce::String (result.exitCode) + ": " + result.err;

        const int frameNumbers[MOMENTS] = { 4, 15, 26, 38, 50, 66 };
        const char* names[MOMENTS] = { "before", "bubble", "after", "limiter", "lookahead", "zoomed" };
        for (int m = 0; m < MOMENTS; ++m)
        {
            frames[m] = videoFrame (process.workingDirectory.getChildFile ("tmp.a.mkv"), frameNumbers[m]);
            if (frames[m].isValid())
                writeScreen (frames[m], ("capture-action-" + juce::String (names[m]) + ".png").toRawUTF8());
        }

        // The editor inside the window picture: borders alike left, right and bottom.
        geometry = interfaceGeometry();
        if (frames[BEFORE].isValid())
        {
            const int side = (frames[BEFORE].getWidth() - editorWidth) / 2;
            editorOrigin = { side, frames[BEFORE].getHeight() - editorHeight - side };
        }
    }

    static void TearDownTestSuite()
    {
        for (auto& frame : frames)
            frame = {};
    }

    void SetUp() override
    {
        if (! haveFfmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE (runError.isEmpty()) << runError;
        for (const auto& frame : frames)
            ASSERT_TRUE (frame.isValid());
    }

    // An editor rectangle in the window picture.
    static juce::Rectangle<int> inFrame (juce::Rectangle<int> area) { return area + editorOrigin; }

    static inline juce::String runError;
    static inline std::array<juce::Image, MOMENTS> frames;
    static inline InterfaceGeometry geometry;
    static inline juce::Point<int> editorOrigin;
};

// The bubble is drawn while its range lasts, centred at the top of the
// visualisation, and is gone after it.
TEST_F (CaptureActions, TextBubbleCaptionsTheFramesOfItsRange)
{
    const auto viz = inFrame (geometry.visualization);
    // The top of the visualisation away from its sides (the meters move there).
    const auto top = viz.withHeight (110).reduced (viz.getWidth() * 15 / 100, 0);

    const auto bubble = changedBounds (frames[BUBBLE], frames[AFTER], top);
    ASSERT_FALSE (bubble.isEmpty()) << "no bubble in " << top.toString();
    EXPECT_GE (bubble.getWidth(), 30) << bubble.toString();
    EXPECT_LE (bubble.getWidth(), viz.getWidth() / 2) << bubble.toString();
    EXPECT_GE (bubble.getHeight(), 10) << bubble.toString();
    EXPECT_LE (bubble.getHeight(), 45) << bubble.toString();
    EXPECT_LT (std::abs (bubble.getCentreX() - viz.getCentreX()), viz.getWidth() / 6)
        << bubble.toString() << " in " << viz.toString();

    // Before and after the range the same place shows no bubble.
    EXPECT_LT (changedPixels (frames[BEFORE], frames[AFTER], bubble), bubble.getWidth() * bubble.getHeight() / 20);
}

// The named page's tab is the current one: from Leveling to Limiter only
// those two main tabs change, and back again; the Leveling page comes back on
// its look-ahead tab, not on the target tab it showed before.
TEST_F (CaptureActions, CaptureViewShowsTheNamedPageAndTab)
{
    const auto changedTabs = [] (const std::vector<juce::Rectangle<int>>& tabs, Moment from, Moment to)
    {
        std::vector<int> changed;
        for (int i = 0; i < (int) tabs.size(); ++i)
            if (changedPixels (frames[from], frames[to], inFrame (tabs[(size_t) i])) > 20)
                changed.push_back (i);
        return changed;
    };

    ASSERT_EQ (geometry.mainTabs.size(), 8u);
    ASSERT_EQ (geometry.levelerTabs.size(), 4u); // the application has no sidechain page
    EXPECT_EQ (changedTabs (geometry.mainTabs, AFTER, LIMITER), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (changedTabs (geometry.mainTabs, LIMITER, LOOKAHEAD), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (changedTabs (geometry.mainTabs, AFTER, LOOKAHEAD), std::vector<int> {});
    EXPECT_EQ (changedTabs (geometry.levelerTabs, AFTER, LOOKAHEAD), (std::vector<int> { 0, 2 }));
}

// Zoomed, the visualisation takes the whole interface: no page widget and no
// tab is left, and where the page's controls were the visualisation shows.
TEST_F (CaptureActions, ZoomGivesTheVisualizationTheWholeInterface)
{
    const auto tabBar = inFrame (geometry.mainTabs.front().getUnion (geometry.mainTabs.back()));
    EXPECT_GT (brightPixels (frames[LOOKAHEAD], tabBar), 50);
    EXPECT_EQ (brightPixels (frames[ZOOMED], tabBar), 0);

    // Left of the unzoomed visualisation: the page's controls, then the panel.
    const auto viz = inFrame (geometry.visualization);
    const auto controls = juce::Rectangle<int>::leftTopRightBottom (editorOrigin.x + 10, viz.getY() + 20, viz.getX() - 10,
                                                                    viz.getBottom() - 20);
    ASSERT_FALSE (controls.isEmpty());
    EXPECT_GT (brightPixels (frames[LOOKAHEAD], controls), 100);
    EXPECT_EQ (brightPixels (frames[ZOOMED], controls), 0);
}
} // namespace
} // namespace loudness_capture_frames_test
