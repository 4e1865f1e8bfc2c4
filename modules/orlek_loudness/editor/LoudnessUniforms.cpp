/*
 * Looks up each of the product's own uniforms by name in the given program and stores the handle
 * in the matching member, after the base class has been constructed.
 */
#include "editor/LoudnessUniforms.h"

LoudnessUniforms::LoudnessUniforms (juce::OpenGLShaderProgram& program) : PluginRasterUniforms (program)
{
    const std::pair<const char*, std::unique_ptr<Uniform>*> table[] {
        { "bandBounds", &bandBounds },     { "bandColor", &bandColor },
        { "traceParam", &traceParam },     { "deltaFieldWeight", &deltaFieldWeight },
        { "deltaFieldParam", &deltaFieldParam }, { "shaderParam", &shaderParam },
        { "panelParam", &panelParam },
    };

    for (const auto& [name, handle] : table)
        *handle = find (program, name);
}
