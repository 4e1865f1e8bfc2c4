// Cost of one parameter write: the audio thread writes per-block readings such
// as the gain reduction, mostly unchanged, and a changed value runs the listeners.
#include <benchmark/benchmark.h>

#include "params/PluginParams.h"

namespace plugin_params_bench
{
namespace
{
class CountingListener : public PluginParamsListener
{
public:
    void floatChanged (int, float, float newValue, bool) override
    {
        ++calls;
        last = newValue;
    }
    int calls = 0;
    float last = 0.0f;
};

void BM_SetFloatUnchanged (benchmark::State& state)
{
    PluginParams params;
    params.resetParams (true, true, false);
    params.setFloatLimit (FloatParam::gainReduction, -35.0f, 35.0f, 0.01f);
    params.setFloat (FloatParam::gainReduction, -3.0f);

    for (auto _ : state)
    {
        params.setFloat (FloatParam::gainReduction, -3.0f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_SetFloatUnchanged);

void BM_SetFloatChangedOneListener (benchmark::State& state)
{
    PluginParams params;
    params.resetParams (true, true, false);
    params.setFloatLimit (FloatParam::gainReduction, -35.0f, 35.0f, 0.01f);
    CountingListener listener;
    params.listeners.attach (&listener);

    float value = -3.0f;
    for (auto _ : state)
    {
        value = -value;
        params.setFloat (FloatParam::gainReduction, value);
        benchmark::ClobberMemory();
    }

    benchmark::DoNotOptimize (listener.calls);
    params.listeners.detach (&listener);
}
BENCHMARK (BM_SetFloatChangedOneListener);
} // namespace
} // namespace plugin_params_bench
