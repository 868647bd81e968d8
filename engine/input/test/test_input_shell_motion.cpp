// Accelerometer readings from the stand-in's event list through the motion
// manager, the windowing core and the window layer to the binding.

#include "input_shell_engine.h"

using namespace shellinput;

TEST_F(InputShellTest, AccelerometerReadings)
{
    // Once started, the last reading repeats every frame until a new one.
    // The accelerometer stays started for the process: this test has a
    // process of its own.
    g_UseAccelerometer = true;
    UIKitEvent reading = Event(3, UIKIT_EVENT_ACCELERATION);
    reading.m_Acceleration.m_Y = -0.5;
    reading.m_Acceleration.m_Z = 1;
    std::vector<std::string> lines = RunShell(5, {reading});
    std::vector<std::string> expected =
    {
        "f1 (mouse) v=0 @0,0 d0,0 acc=0,0,0",
        "f2 (mouse) v=0 @0,0 d0,0 acc=0,0,0",
        "f3 (mouse) v=0 @0,0 d0,0 acc=0,-0.5,1",
        "f4 (mouse) v=0 @0,0 d0,0 acc=0,-0.5,1",
    };
    EXPECT_EQ(expected, lines);
}
