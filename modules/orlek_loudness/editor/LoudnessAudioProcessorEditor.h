// The product's editor: what the processor hands to the host or to the
// standalone window. It owns the interface and the OpenGL context through which
// every pixel is drawn, and is that context's renderer; it publishes the
// interface set (engine, look-and-feel manager, processor, audio file, editor)
// to its observers, sizes and scales the interface, carries the keyboard
// shortcuts and relays the processor's refresh and reset requests to its
// content through coalesced command messages.
//
// Under "--unit-tests" its only content is the self-test window, which runs the
// application's suite and owns the runner, and there is no OpenGL context.
// Otherwise the content is the product interface, LoudnessGui, which the editor
// attaches as an observer and so builds; a test may put another component in
// its place (replaceContent).
//
// The render side (programs, targets, passes) is in LoudnessEditorOpenGL.cpp,
// its capture side (the frames that capture mode records) in
// LoudnessEditorCapture.cpp.
#pragma once

#include "PluginTests/PluginTestGui.h"
#include "ara/AudioProcessorEditorARAExtension.h"
#include "capture/PluginCaptureVideo.h"
#include "editor/LoudnessUniforms.h"
#include "interface/LoudnessInterfaceManager.h"
#include "opengl/PluginFrameTarget.h"
#include "opengl/PluginOpenGLSupport.h"
#include "opengl/PluginRasterVertexBuffer.h"
#include "processor/LoudnessAudioProcessor.h"
#include "visualisation/AutoPanZoom.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LoudnessGui;

class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public ara::AudioProcessorEditorARAExtension,
                                     public LoudnessAudioProcessor::EditorLink,
                                     public LoudnessInterfaceManager,
                                     public juce::FileDragAndDropTarget,
                                     private juce::OpenGLRenderer
{
public:
    // The drawing interface of whatever adds pictures to the frame (the
    // visualisation). All calls come on the render thread under the renderer
    // list's mutex; the editor decides targets, programs, textures and blending.
    class Renderer
    {
    public:
        virtual ~Renderer() = default;
        // Inside the raster pass: strips through drawBuckets only.
        virtual void drawRasterFX (int meterTexture, int bucketTexture) = 0;
        // Inside the threshold pass: quads appended to the editor's vertex buffer.
        virtual void drawThresholds() = 0;
        virtual void drawOverlay() = 0;
        // Painting onto the overlay canvas, cleared to transparent black before.
        virtual void drawOverlay (juce::Graphics& g) = 0;
        // Whether drawOverlay (Graphics&) paints anything this frame. When no
        // renderer does, a canvas that is already clear is left alone, so an
        // unchanged frame paints (and allocates) nothing there.
        virtual bool hasOverlayPaint() { return true; }
        // Whether what drawOverlay (Graphics&) painted last is still what it
        // would paint now. When every renderer that paints says so, the canvas
        // keeps its pixels and nothing is painted.
        virtual bool isOverlayUnchanged() { return false; }
        // The context is closing: drop what is held in it.
        virtual void releaseOpenGLResources() {}
        virtual void setCaptureText (std::string text) = 0;
    };

    using RendererListeners = std::list<Renderer*>;

    // One strip of bucket values for the raster programs. Rectangles are in
    // render pixels with y upward from the bottom of the target.
    struct BucketDrawSpec
    {
        juce::Rectangle<float> rect;       // the quad; the buckets spread over it
        juce::Rectangle<float> innerRect;  // the visible part along the strip
        juce::Rectangle<float> outerRect;  // the split group; empty sends innerRect
        juce::Colour colour;
        float bucketCount = 0.0f;
        float bucketOffset = 0.0f;         // fraction of the strip it is scrolled by
        const float* values = nullptr;     // bucketCount texels of four floats
        bool rotated = false;
        bool unflipped = false;
        bool noFill = false;
        bool upload = false;               // with null values nothing is drawn
        bool dotted = false;
        bool newestDot = false;
        float thickness = 1.0f;
        float bandLo = 0.0f;
        float bandHi = 0.0f;
        juce::Colour bandColour;
        bool bandOn = false;
        bool bandAcrossX = false;
    };

    // The program slots: six delta field variants, no delta, null, threshold,
    // overlay, panel and the four raster variants (rotated, flipped).
    enum ProgramSlot : int
    {
        PROGRAM_DELTA = 0,
        PROGRAM_NODELTA = 6,
        PROGRAM_NULL = 7,
        PROGRAM_THRESHOLD = 8,
        PROGRAM_OVERLAY = 9,
        PROGRAM_PANEL = 10,
        PROGRAM_RASTER = 11,
        PROGRAM_COUNT = 15
    };

    // Rows of the bucket texture buffer: at most this many strips per frame.
    static constexpr int bucketRows = 64;

    // The default and smallest size, and the self-test window's smallest size.
    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 576;
    static constexpr int minimumTestWidth = 240;
    static constexpr int minimumTestHeight = 120;

    // Command 2 is never posted; command 4 loads the files dropped on the editor.
    static constexpr int COMMAND_LOAD_DROPPED_FILES = 4;

    // The title of the box that shows what a restore of the saved state could not take.
    static constexpr const char* restoreReportTitle = "Restore report";

    // width and height -1 take the default size. Counts itself into the
    // processor's open editors (editorCount) before it builds its content; when
    // a step of the build throws, it takes down what was built, leaves the
    // count and lets the processor choose what it shows, then rethrows.
    explicit LoudnessAudioProcessorEditor (LoudnessAudioProcessor& owner, int width = -1, int height = -1);
    // In self-test mode waits for every queued case first (the test window's
    // destructor). Once its content is gone it leaves the processor's count
    // and lets the processor choose what it shows without an editor
    // (attachRenderedARAClip).
    ~LoudnessAudioProcessorEditor() override;

    // The editor's ARA part in the plug-in edition (never null there, bound or
    // not); null in the application, which has no ARA.
    ara::AudioProcessorEditorARAExtension* getARAClientExtensions() noexcept;

    // Any thread: one deferred layout (and parameter) refresh of the standard
    // interface, however many are asked for before it runs.
    void requestLayoutRefresh() { requestRefresh (true); }

    //==============================================================================
    // Interface set, size and content

    // Replaces the interface set under the interfaces mutex and tells every
    // observer. A look-and-feel manager that is replaced gives up this context's
    // picture copies, released on the render thread without waiting for it.
    void updateInterfaces (Loudness* engine, LoudnessAudioProcessor* owner, LoudnessAudioFile* file,
                           LoudnessAudioProcessorEditor* editorToPublish);

    // Applies the interface scale and the size; -1 for either takes the default
    // size. Without an explicit size and with an unchanged scale nothing happens.
    void refreshScaleFactor (int width, int height);
    float getScaleFactor() const noexcept { return scaleFactor; }

    // The component that fills the editor: the self-test window, the product
    // interface, or what replaceContent installed. It receives the refreshes as
    // command messages: 1 a layout refresh, 0 a parameter refresh.
    juce::Component* getContent() const noexcept { return content; }
    // Detaches and deletes the product interface first.
    void replaceContent (std::unique_ptr<juce::Component> newContent);

    // The product interface; null in self-test mode and after replaceContent.
    LoudnessGui* getGui() const noexcept { return loudnessGui.get(); }

    // The self-test window; null outside self-test mode.
    PluginTestGui* getTestGui() noexcept { return testGui.get(); }

    //==============================================================================
    // Component, commands, keys, file drops

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void handleCommandMessage (int commandId) override;
    void postCommand (int command) override;
    void showTitle (const juce::String& title) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    // Capture mode (LoudnessEditorCapture.cpp): the frames the capture driver
    // records, composed on the render thread after the frame was drawn: the
    // window with its title bar (CaptureType 0) and the four fixed-size outputs,
    // each following its camera over the background.

    // Output sizes of CaptureType 1 to 4 (0: the window's own size).
    static juce::Rectangle<int> getCaptureOutputSize (int captureType) noexcept;
    // Where an output places its camera's centre, as a fraction of the window.
    static juce::Point<float> getCaptureAnchor (int captureType) noexcept;
    // How long captureFrame waits for the render thread before it gives up;
    // tests shorten it.
    std::atomic<int> captureWaitMs { 5000 };

    // The window's opacity in frame f of a capture of total frames over a
    // background sequence of count pictures: fading in over frames 180 to 239
    // and out over the last 120 to 60; 1 without a sequence.
    static float getCaptureOpacity (int frame, int total, int count) noexcept;
    // The sequence's picture of a frame: "%06d.png" of (frame mod count) + 1.
    static juce::String getCaptureBackgroundName (int frame, int count);

    // Any thread that does not hold the message-thread lock (the message
    // thread keeps dispatching while it waits): asks the render thread for one
    // composed frame and waits for it, at most captureWaitMs. False without an
    // attached context, when OpenGL is refused, or when the frame did not come
    // in time: the driver then skips the frame.
    bool canCaptureFrames() const override;
    bool captureFrame() override;
    // After captureFrame returned true: the frame of a capture type.
    juce::Image getCaptureImage (int captureType) override;

    // Capture mode only: the named area that changed goes to the camera of
    // every enabled output. Runs on the thread that changed the parameter.
    void notifyChange (const char* name, juce::Rectangle<float> area);

    // The caption of the recorded frames (empty: none) to every renderer,
    // under the renderer list's mutex, since the render thread reads it.
    void setCaptureText (const std::string& text);

    // The cameras, by CaptureType; the driver's camera switch sets "enabled".
    std::array<AutoPanZoom, CAPTURE_TYPE_COUNT> cameras;

    //==============================================================================
    // OpenGL (render thread unless said otherwise)

    // Message thread: the context, attached at construction outside self-test mode.
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }

    // Message thread: detaches the context for good (the destructor's first
    // step); a render thread waiting for the message-thread lock gives up.
    void closeOpenGL();

    // Renderers register at the back and leave in their destructors.
    PluginProtector<RendererListeners, true, std::mutex> renderers;

    void createShaders();
    void setupOpenGL();

    // One frame; componentLayer paints the component layer into the current
    // target at the end of the overlay pass (empty: the context composites it
    // after the frame).
    void drawOpenGL (const std::function<void()>& componentLayer);

    void updateUniforms (LoudnessUniforms& uniforms, int width, int height, bool noFill, float themeZ, float themeW,
                         float thickness);

    // One strip; only inside a renderer's drawRasterFX. At most bucketRows a frame.
    void drawBuckets (const BucketDrawSpec& spec);

    // Draws the vertex buffer's quads with a slot's program (no uniform set);
    // nothing when the slot has no program. Render thread.
    void drawVertexBuffer (int slot);

    // The oldest OpenGL version (times ten) the editor draws with; a context
    // below it is refused as PluginOpenGLSupport refuses one. Set before the
    // context is created (tests raise it to see the refusal).
    std::atomic<float> requiredOpenGLVersion { PluginOpenGLSupport::minimumVersion };

    // What the frame set-up and the passes produced, for reports and tests.
    bool isOpenGLSupported() const noexcept { return glSupported; }
    float getOpenGLVersion() const noexcept { return glVersion; }
    juce::OpenGLShaderProgram* getProgram (int slot) const noexcept { return programs[(size_t) slot].get(); }
    juce::String getProgramError (int slot) const { return programErrors[(size_t) slot]; }
    int getRenderBits() const noexcept { return renderBits; }
    int getFrameFormat (int target) const noexcept { return frameTargets[(size_t) target].internalFormat; }
    // The render size the render thread set up last; read on any thread.
    juce::Point<int> getRenderSize() const noexcept { return publishedRenderSize.load(); }
    bool tookCompositionRoute() const noexcept { return lastFrameComposed; }
    int getBucketRow() const noexcept { return bucketRow; }
    std::uint64_t getBucketGeneration() const noexcept { return bucketGeneration; }
    // Full set-ups of the targets so far; readable from any thread.
    int getFullSetupCount() const noexcept { return fullSetups.load(); }
    // Set-ups that (re)built a look-and-feel picture or this context's copy of one.
    int getPicturePreparationCount() const noexcept { return picturePreparations.load(); }

    // Lets a test refuse frame-buffer formats to see the fallbacks; null accepts all.
    PluginFrameTarget::FormatFilter frameFormatFilter;

    // The vertex store of all passes; renderers append threshold quads to it.
    PluginRasterVertexBuffer vertexBuffer;

    // The visualisation rectangle in render pixels (y from the top) and its
    // centre; written by the interface's layout.
    std::array<float, 4> vizRect { 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<float, 2> vizCentre { 0.0f, 0.0f };

    // Advanced by the layout each time it writes a different vizRect, so that
    // what is drawn from the rectangle knows when to draw again.
    std::atomic<std::uint32_t> vizRectVersion { 0 };

private:
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // The frame's passes (LoudnessEditorOpenGL.cpp). A target is a frame-target
    // index or -1 for the window's framebuffer.
    void rasterPass (int target, unsigned int meterTexture, unsigned int panelTexture);
    void deltaPass (int target, int source, unsigned int meterTexture, unsigned int panelTexture, bool deltaOn,
                    int deltaType);
    void panelPass (int target, int width, int height);
    void thresholdPass (int target, int width, int height, unsigned int meterTexture, unsigned int panelTexture);
    void paintOverlay();
    // With OpenGL refused: the renderers' overlays straight onto the window
    // with the framework's own renderer (the panel shows why it is empty).
    void paintRefusedOverlay();
    void overlayPass (int target, int width, int height, const std::function<void()>& componentLayer);
    void copyFrame (int source, int destination, int width, int height);
    void bindTarget (int target, int width, int height);
    void unbindTarget();
    // The slot's program over the whole target with the shared uniforms; nothing when the slot is empty.
    void drawFullTarget (int slot, int width, int height);
    bool useProgram (int slot);
    juce::Colour getChassisColour() const;
    void releaseGLObjects();
    // The full set-up: vertex array and buffers, frame targets, bucket buffer,
    // overlay canvas; drops this context's picture copies.
    void setupTargets (int wantedWidth, int wantedHeight, int wantedBits);
    // Message thread: hands this context's copies of the replaced manager's
    // pictures to the render thread, where their textures can be deleted.
    void releaseOpenGLImagesOf (PluginLookAndFeelManager& previous);

    // Capture side (render thread): the pictures made by the full set-up, and
    // the composition of a requested frame after the window was drawn.
    void setupCaptureImages();
    // False when no frame could be composed (no lock, no read-back).
    bool composeCaptureFrame (int windowWidth, int windowHeight);
    bool readCaptureWindow (juce::Image& window, int windowWidth, int windowHeight, juce::BorderSize<int> border,
                            double scale);
    // Takes the message-thread lock unless the context is closing.
    bool enterCaptureLock();
    void releaseCaptureResources();

    // The constructor's steps after the count: content, interface set, size,
    // OpenGL context, look and feel.
    void build (int width, int height);

    // The destructor's steps, also taken when build throws: the registry, the
    // OpenGL context, the interface set back to the processor's own, the
    // content, then the count (attachRenderedARAClip after the last editor).
    void tearDown();

    // The editor's look and feel: slot 1 of the interface set's manager.
    void applyLookAndFeel();

    // The product interface leaves the observer list (and so the engine's listener lists).
    void detachGui();

    // Message thread: takes what the last restore could not take from the
    // processor and shows it in an asynchronous box; nothing when it is empty
    // or already taken, and nothing in self-test or capture mode.
    void showRestoreReport();

    LoudnessAudioProcessor& loudnessProcessor;

    // Held by updateInterfaces and by the render thread for a whole frame.
    std::mutex interfacesMutex;

    std::unique_ptr<PluginTestGui> testGui;
    std::unique_ptr<LoudnessGui> loudnessGui;
    bool guiAttached = false;
    std::unique_ptr<juce::Component> gui; // what replaceContent installed
    juce::Component* content = nullptr;
    juce::StringArray pendingDroppedFiles;

    float scaleFactor = 1.0f;
    bool scaleApplied = false;

    // The mouse in editor coordinates, for the shaders; written on the message thread.
    std::atomic<int> mouseX { 0 }, mouseY { 0 };

    //==============================================================================
    // GL state: created and used on the render thread only.

    bool glSupported = false;
    float glVersion = 0.0f;
    int maxTextureSize = 0;
    int renderWidth = 0, renderHeight = 0; // the render thread's own
    std::atomic<juce::Point<int>> publishedRenderSize { juce::Point<int>() };
    int renderBits = 0;
    std::array<PluginFrameTarget, 3> frameTargets;
    unsigned int bucketTexture = 0, bucketBuffer = 0;
    int frameIndex = 0;
    int bucketRow = 0;
    int bucketRowLimit = 0;
    std::uint64_t bucketGeneration = 0;
    std::array<std::unique_ptr<juce::OpenGLShaderProgram>, PROGRAM_COUNT> programs;
    std::array<juce::String, PROGRAM_COUNT> programErrors;
    std::array<std::unique_ptr<LoudnessUniforms>, PROGRAM_COUNT> uniforms;
    std::array<std::unique_ptr<PluginRasterAttributes>, PROGRAM_COUNT> attributes;
    unsigned int vertexArray = 0, arrayBuffer = 0, elementBuffer = 0;
    long arrayBufferBytes = 0, elementBufferBytes = 0;
    float fadeIn = 0.0f;
    std::unique_ptr<juce::Image> overlayCanvas;
    bool overlayCanvasPainted = false; // the canvas holds a renderer's paint
    bool lastFrameComposed = false;
    int windowFrameBuffer = 0; // what was bound when the frame began
    std::atomic<int> fullSetups { 0 };
    std::atomic<int> picturePreparations { 0 };

    // Capture: requests counted by the driver, answered by the render thread
    // with whether the frame was composed. The images are written only while a
    // request is open and read by the driver only after it was answered.
    std::atomic<std::uint64_t> captureRequested { 0 }, captureAnswered { 0 };
    std::atomic<bool> captureComposed { false };
    std::atomic<bool> captureNeverAnswered { false };
    std::atomic<bool> contextClosing { false };
    // Held by a driver while it asks the context for a frame and by the message
    // thread while it marks the context closing: no request reaches a context
    // that is being detached.
    std::mutex captureRequestMutex;
    juce::MessageManager::Lock captureLock;
    juce::Image captureWindowImage;                                  // B: the window with its title bar
    std::array<juce::Image, CAPTURE_TYPE_COUNT> captureOutputImages; // types 1 to 4
    juce::Image captureBackground;                                   // the picture, at its own size
    std::array<juce::Image, CAPTURE_TYPE_COUNT> captureBackgrounds;  // fitted to each output
    juce::Image captureSequencePicture;                              // this frame's picture of a sequence
    int captureSequenceIndex = -1;                                   // which one it is
    std::vector<std::uint8_t> readbackBuffer;
    std::unique_ptr<juce::OpenGLFrameBuffer> captureFrameBuffer;     // the window with its component layer
    juce::DropShadow captureShadow { juce::Colours::black.withAlpha ((juce::uint8) 0x33), 2, { 2, 2 } };

    // Declared last: destroyed first, so the render thread has stopped before any
    // of the state above goes.
    juce::OpenGLContext openGLContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
