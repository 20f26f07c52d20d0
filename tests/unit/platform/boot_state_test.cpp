#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "loader/boot_state.h"

namespace
{

struct sample_state {
    int count = 7;
    char text[8] = "first";
};

BootState<sample_state> sSample;

int sStepCalls = 0;

void count_step()
{
    sStepCalls++;
}

BootStateReset sStep(count_step);

} // namespace

TEST(BootState, OneResetGivesEveryRecordItsFirstValueAndRunsEveryStep)
{
    sSample->count = 1;
    strcpy(sSample->text, "later");
    const int calls = sStepCalls;

    boot_state_reset();

    EXPECT_EQ(sSample->count, 7);
    EXPECT_STREQ(sSample->text, "first");
    EXPECT_EQ(sStepCalls, calls + 1);
}

TEST(BootState, AMachineStartsAndEndsWithTheFirstValues)
{
    sSample->count = 1;
    {
        sim::Machine machine;
        EXPECT_EQ(sSample->count, 7);
        sSample->count = 2;
    }
    EXPECT_EQ(sSample->count, 7);
}
