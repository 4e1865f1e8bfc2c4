// The uniform handles of one of the editor's shader programs: the shared set and
// the product's own (strip band and trace, delta field, shader and panel
// parameters). Handles exist only for the uniforms the program uses. Render thread.
#pragma once

#include "opengl/PluginRasterUniforms.h"

class LoudnessUniforms : public PluginRasterUniforms
{
public:
    explicit LoudnessUniforms (juce::OpenGLShaderProgram& program);

    std::unique_ptr<Uniform> bandBounds, bandColor, traceParam, deltaFieldWeight, deltaFieldParam, shaderParam,
        panelParam;
};
