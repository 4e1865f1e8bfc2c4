// The transfer-function pane: the narrow side pane at the right of the
// visualisation panel that draws the leveler's static curve. For each input
// loudness along the pane's width (the combined pane's value range widened by
// a tenth at both ends) a bar rises to the loudness that leaves the processor
// once the leveler's target gain change and the output gain are applied, on
// the same value scale as the measurement panes. Hovering a column shows
// "transfer function: <in> => <out>" in the leveler's unit.
//
// The visualisation's side-pane hook runs it once per frame on the render
// thread inside the raster pass. The curve follows every parameter change at
// once: each frame it rebuilds a leveler configuration of its own from the
// parameters (GainwrightFeature::buildProcessState, a private copy) and reads
// the learned windows the raster pass took under the processing context's
// lock, so it never touches the state the audio thread levels with.
#pragma once

#include "engine/GainwrightFeature.h"
#include "engine/LoudnessLearnTypes.h"
#include "visualisation/LoudnessVisualizationComponent.h"

class LoudnessTransferPane : public LoudnessVisualizationComponent::SidePane
{
public:
    explicit LoudnessTransferPane (LoudnessVisualizationComponent& visualization);

    void render (LoudnessRenderContext&) override { renderTransferFunction(); }

    // The curve into the frame's next scratch slot and one bucket strip over
    // the visualisation's current pane (getPaneBounds). Render thread.
    void renderTransferFunction();

    // The unit the hover text gives a window type's values in.
    static const char* unitOf (LoudnessWindowType type) noexcept;

    // The configuration and learn view the last frame evaluated with.
    const GainwrightFeature::ProcessState& getProcessState() const noexcept { return processState; }
    const LearnContext& getLearnContext() const noexcept { return learnContext; }

private:
    LoudnessVisualizationComponent& viz;

    // Render thread only: rebuilt every frame, never shared with the audio thread.
    GainwrightFeature::ProcessState processState;
    LearnContext learnContext;
};
