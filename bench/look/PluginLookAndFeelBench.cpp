// Paint time of the widget gallery (every widget kind once) with the software
// renderer, light and dark, at 100 % and 150 % interface scale; of a few single
// widgets; and the one-time cost of preparing the four texture slots.
#include "LookTheme.h"
#include "WidgetGallery.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
void paintInto (juce::Image& image, juce::Component& component, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
}

// Arguments: dark (0 or 1), scale in percent, textures prepared (0 or 1; a
// light theme draws none either way).
void BM_PaintGallery (benchmark::State& state)
{
    const bool dark = state.range (0) != 0;
    const float scale = (float) state.range (1) / 100.0f;
    const bool textured = state.range (2) != 0;
    LookTheme theme (dark);
    if (textured)
        theme.manager.prepareImages ({});
    WidgetGallery gallery (theme.normal());
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) gallery.getWidth() * scale),
                       juce::roundToInt ((float) gallery.getHeight() * scale), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintInto (image, gallery, scale);
        benchmark::ClobberMemory();
    }

    state.SetLabel ((juce::String (dark ? (textured ? "dark " : "dark untextured ") : "light ") + juce::String (state.range (1)) + "% " + juce::String (image.getWidth()) + "x"
                    + juce::String (image.getHeight())).toStdString());
}
BENCHMARK (BM_PaintGallery)
    ->Args ({ 0, 100, 1 })
    ->Args ({ 0, 150, 1 })
    ->Args ({ 1, 100, 1 })
    ->Args ({ 1, 150, 1 })
    ->Args ({ 1, 100, 0 })
    ->Args ({ 1, 150, 0 })
    ->Unit (benchmark::kMicrosecond);

// One widget of the dark gallery alone: 0 plain button, 1 linear slider, 2 rotary slider, 3 combo box, 4 tab bar.
void BM_PaintWidget (benchmark::State& state)
{
    LookTheme theme (true);
    theme.manager.prepareImages ({});
    WidgetGallery gallery (theme.normal());
    juce::Component* widgets[] = { &gallery.plain, &gallery.linear, &gallery.rotary, &gallery.combo, &gallery.tabs };
    const char* names[] = { "button", "linear slider", "rotary slider", "combo box", "tab bar" };
    auto& widget = *widgets[state.range (0)];
    juce::Image image (juce::Image::ARGB, widget.getWidth(), widget.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintInto (image, widget, 1.0f);
        benchmark::ClobberMemory();
    }

    state.SetLabel (names[state.range (0)]);
}
BENCHMARK (BM_PaintWidget)->DenseRange (0, 4)->Unit (benchmark::kMicrosecond);

// Decoding the four embedded pictures into fresh slots, as an editor does once when it opens.
void BM_PrepareImages (benchmark::State& state)
{
    for (auto _ : state)
    {
        PluginLookAndFeelManager manager;
        manager.prepareImages ({});
        benchmark::DoNotOptimize (manager.imageCaches[0].image.getPixelAt (0, 0));
    }
}
BENCHMARK (BM_PrepareImages)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
