// The uniform handles of one linked shader program that every pass shares:
// sizes, the visualisation rectangle, strip rectangles, colours, texture units,
// theme and mouse. A program that lacks a uniform has no handle for it and
// callers set only the handles that exist. Render thread only.
#pragma once

#include <juce_opengl/juce_opengl.h>

#include <memory>

class PluginRasterUniforms
{
public:
    using Uniform = juce::OpenGLShaderProgram::Uniform;

    explicit PluginRasterUniforms (juce::OpenGLShaderProgram& program);
    virtual ~PluginRasterUniforms() = default;

    PluginRasterUniforms (const PluginRasterUniforms&) = delete;
    PluginRasterUniforms& operator= (const PluginRasterUniforms&) = delete;

    std::unique_ptr<Uniform> resolution, hud, center, rectOverscan, rectInner, rectOuter, background,
        foreground, sourceTexture, panelTexture, meterTexture, themeParam, mousePos;

protected:
    // The handle of name, or null when the program has no active uniform of that name.
    static std::unique_ptr<Uniform> find (juce::OpenGLShaderProgram& program, const char* name);
};
