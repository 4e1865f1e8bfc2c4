/*
 * Looks up the shared uniforms of a linked program by name and fills the matching public handles.
 */
#include "opengl/PluginRasterUniforms.h"

std::unique_ptr<PluginRasterUniforms::Uniform> PluginRasterUniforms::find (juce::OpenGLShaderProgram& program,
                                                                            const char* name)
{
    using namespace juce::gl;

    // An unused uniform can be dropped by the linker, so a negative location is a normal result
    // here.
    if (glGetUniformLocation (program.getProgramID(), name) < 0)
        return {};

    return std::make_unique<Uniform> (program, name);
}

PluginRasterUniforms::PluginRasterUniforms (juce::OpenGLShaderProgram& program)
{
    // Each row pairs a shader name with the member it fills; a member without a row would stay
    // null.
    const std::pair<const char*, std::unique_ptr<Uniform>*> table[] {
        { "resolution", &resolution },     { "hud", &hud },
        { "center", &center },             { "rectOverscan", &rectOverscan },
        { "rectInner", &rectInner },       { "rectOuter", &rectOuter },
        { "background", &background },     { "foreground", &foreground },
        { "sourceTexture", &sourceTexture }, { "panelTexture", &panelTexture },
        { "meterTexture", &meterTexture }, { "themeParam", &themeParam },
        { "mousePos", &mousePos },
    };

    for (const auto& [name, handle] : table)
        *handle = find (program, name);
}
