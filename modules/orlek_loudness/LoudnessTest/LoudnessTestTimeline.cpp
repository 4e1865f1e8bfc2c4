// "LoudnessTimeline": the per-block measurement table by itself. Every value of
// every slot of 1024 blocks of a four-channel timeline gets a value of its own
// and reads it back; initialising empties the table.
#include "LoudnessTest/LoudnessTest.h"

#include "records/LoudnessTimeline.h"


// Queues one test that fills a measurement table with a running count and reads it back. Writing
// and reading walk blocks, types, channels and measurement types in the same order, so the
// expected value follows from the position in the walk and needs no second table. Slots that
// overlapped would show up in the reading pass, as the later write would have replaced the earlier
// value. The table is checked for emptiness before and after.
void LoudnessTest::startLoudnessTimelineTests (PluginTests* tests)
{
    tests->queueTest ("LoudnessTimeline", "LoudnessTimeline", []
    {
        LoudnessTest fixture (GROUP_LOUDNESS_TIMELINE);
        fixture.runLoudnessTimelineTest();
    });
}

void LoudnessTest::runLoudnessTimelineTest()
{
    LoudnessTimeline timelineMeasurements;

    // With zero channels the momentary type has no slots, while its linked counterpart keeps one
    // channel. The stride is then the algorithm count alone.
    const auto expectEmpty = [&timelineMeasurements]
    {
#define TIMELINE_EXPECT(condition) PluginTest::expect (condition, #condition, sourceName, __LINE__, "operator()")
        timelineMeasurements.initialize (0);
        TIMELINE_EXPECT (timelineMeasurements.getChannelCount(LOUDNESS_TYPE_MOMENTARY) == 0);
        TIMELINE_EXPECT (timelineMeasurements.getChannelCount(LOUDNESS_TYPE_MOMENTARY_LINKED) == 1);
        TIMELINE_EXPECT (timelineMeasurements.getBlockCount() == 0);
        TIMELINE_EXPECT (timelineMeasurements.getMeasurementCount() == 0);
        TIMELINE_EXPECT (timelineMeasurements.getStride() == LOUDNESS_ALGORITHM_COUNT);
#undef TIMELINE_EXPECT
    };

    expectEmpty();
    timelineMeasurements.initialize (4);

    // The writing pass has to finish before the reading pass starts, or a slot overwritten by a
    // later block would go unnoticed.
    for (const bool writing : { true, false })
    {
        float fCurrent = 0.0f;

        for (int block = 0; block < 1024; ++block)
        {
            for (const auto type : EnumLoudnessTypes)
            {
                // The channel count is asked for each type, since linked types don't follow the
                // timeline's channel count.
                for (int channel = 0; channel < timelineMeasurements.getChannelCount (type); ++channel)
                {
                    auto* slot = timelineMeasurements.getBlockMeasurement (block, type, channel);
                    PluginTest::expect (slot != nullptr, "timelineMeasurements.getBlockMeasurement(block, type, channel) != nullptr",
                                        sourceName, __LINE__, "runLoudnessTimelineTest");
                    auto& measurement = *slot;

                    for (int t = 0; t < MEASUREMENT_TYPE_COUNT; ++t)
                    {
                        const auto measurementType = static_cast<MeasurementType> (t);

                        if (writing)
                            measurement.setMeasurement (measurementType, fCurrent);
                        else
                            PluginTest::expect (measurement.getMeasurement (measurementType) == fCurrent,
                                                "measurement.getMeasurement(measurementType) == fCurrent", sourceName, __LINE__,
                                                "runLoudnessTimelineTest");

                        // Values stay distinct only while the count is below 2^24 = 16777216,
                        // where adding 1.0f to a float stops having an effect. Over 1024 blocks
                        // that leaves room for 16384 values per block.
                        fCurrent += 1.0f;
                    }
                }
            }
        }
    }

    // Runs on the filled table this time, so initialising has to discard real contents.
    expectEmpty();
}
