// Draws the four texture pictures the look and feel embeds and writes them as
// JPEG files into the folder given on the command line:
//   texture-background.jpg  1024 x 1024  near-black, a soft light spot at the top centre
//   texture-panel.jpg       1024 x  576  dark brushed streaks
//   texture-meter.jpg       1024 x 1024  flat mid grey
//   texture-slider.jpg      1024 x 1024  grey metallic sheen with fine grain
// Every pixel comes from fixed formulas and a seeded generator, so each build
// makes the same pictures and nothing from elsewhere is embedded.
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
constexpr int width = 1024;

// A small seeded generator (xorshift32): the same sequence on every machine.
class Grain
{
public:
    explicit Grain (std::uint32_t seed) : state (seed) {}

    // Uniform in [-1, 1].
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (state & 0xFFFFFF) / (float) 0x7FFFFF - 1.0f;
    }

private:
    std::uint32_t state;
};

juce::uint8 toByte (float v)
{
    return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (v));
}

juce::Image makePicture (int height, const std::function<juce::Colour (int x, int y)>& pixel)
{
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.setPixelColour (x, y, pixel (x, y));

    return image;
}

juce::Image makeBackground()
{
    Grain grain (0x5eed0017u);
    return makePicture (1024, [&] (int x, int y)
    {
        const float dx = ((float) x - 512.0f) / 330.0f;
        const float dy = ((float) y + 60.0f) / 260.0f;
        const float v = 9.0f + 46.0f * std::exp (-0.5f * (dx * dx + dy * dy)) + 2.5f * grain.next();
        return juce::Colour (toByte (v), toByte (v), toByte (v + 1.5f));
    });
}

juce::Image makePanel()
{
    constexpr int height = 576;
    Grain grain (0x5eed0006u);

    // Streaks: noise smoothed along each row, with a slow drift between rows.
    std::vector<float> streaks ((size_t) (width * height));
    std::vector<float> row (width);
    float drift = 0.0f;

    for (int y = 0; y < height; ++y)
    {
        drift = 0.92f * drift + 0.08f * grain.next();

        for (auto& v : row)
            v = grain.next();

        constexpr int run = 48;
        float sum = 0.0f;
        for (int x = 0; x < run; ++x)
            sum += row[(size_t) x];

        for (int x = 0; x < width; ++x)
        {
            streaks[(size_t) (y * width + x)] = sum / (float) run * 5.0f + 6.0f * drift;
            sum += row[(size_t) ((x + run) % width)] - row[(size_t) x];
        }
    }

    return makePicture (height, [&] (int x, int y)
    {
        const float v = 30.0f + 5.0f * streaks[(size_t) (y * width + x)] + 1.5f * grain.next();
        return juce::Colour (toByte (v), toByte (v), toByte (v + 1.0f));
    });
}

juce::Image makeMeter()
{
    Grain grain (0x5eed0005u);
    return makePicture (1024, [&] (int, int)
    {
        const auto v = toByte (128.0f + 0.8f * grain.next());
        return juce::Colour (v, v, v);
    });
}

juce::Image makeSlider()
{
    Grain grain (0x5eed0018u);
    return makePicture (1024, [&] (int x, int y)
    {
        constexpr float tau = 6.2831853f;
        const float along = (float) x + 0.35f * (float) y;
        const float sheen = 40.0f * std::sin (tau * along / 700.0f) + 14.0f * std::cos (tau * (float) y / 410.0f);
        const float v = 150.0f + sheen + 12.0f * grain.next();
        return juce::Colour (toByte (v), toByte (v), toByte (v + 2.0f));
    });
}

bool write (const juce::Image& image, const juce::File& file)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.85f);

    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && jpeg.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orlek-texture-maker <output folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const std::pair<const char*, juce::Image> pictures[] = {
        { "texture-background.jpg", makeBackground() },
        { "texture-panel.jpg", makePanel() },
        { "texture-meter.jpg", makeMeter() },
        { "texture-slider.jpg", makeSlider() },
    };

    for (const auto& [name, image] : pictures)
    {
        if (! write (image, folder.getChildFile (name)))
        {
            std::cerr << "cannot write " << folder.getChildFile (name).getFullPathName() << "\n";
            return 1;
        }
    }

    return 0;
}
