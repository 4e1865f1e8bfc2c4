// The audio thread writes parameters: a setter, its notification and syncState
// must not allocate. Counts every operator new on this thread while armed.
#include "AllocationCount.h"
#include "ParamsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace plugin_params_allocation_test
{
namespace
{
using CountAllocations = testsupport::AllocationCount;

class NullListener : public PluginParamsListener
{
public:
    void floatChanged (int, float, float, bool) override { ++heard; }
    void intChanged (int, int, int, bool) override { ++heard; }
    void boolChanged (int, bool, bool, bool) override { ++heard; }
    int heard = 0;
};
} // namespace


TEST (PluginParamsAllocation, SettersNotificationsAndSyncAllocateNothing)
{
    if (! testsupport::AllocationCount::available)
        GTEST_SKIP() << testsupport::AllocationCount::unavailableReason;
    PluginParams params, previous;
    params.resetParams (true, true, false);
    previous.resetParams (true, true, false);
    previous.setFloat (FloatParam::ditherStrength, 0.5f);
    params.setFloatLimit (FloatParam::gainReduction, -35.0f, 35.0f, 0.01f);
    NullListener listener;
    params.listeners.attach (&listener);

    int made = 0;
    {
        CountAllocations counter;
        params.setFloat (FloatParam::gainReduction, 0.0f); // unchanged
        params.setFloat (FloatParam::gainReduction, -3.0f);
        params.setFloat (FloatParam::gainReduction, 99.0f);
        params.setInt (IntParam::rateMode, 2);
        params.setBool (BoolParam::bypass, true);
        params.syncState (&previous, false);
        made = counter.count();
    }

    params.listeners.detach (&listener);
    EXPECT_EQ (made, 0);

    // The counter does see allocations: attaching adds a list node.
    {
        CountAllocations counter;
        params.listeners.attach (&listener);
        made = counter.count();
    }
    params.listeners.detach (&listener);
    EXPECT_GT (made, 0);
    EXPECT_EQ (listener.heard, 8); // four setters, then four differences re-announced
}
} // namespace plugin_params_allocation_test
