// What the simulated machine's screen shows once a function stopped in the
// loader's panic.
#ifndef TESTS_SUPPORT_PANIC_TEXT_H
#define TESTS_SUPPORT_PANIC_TEXT_H

#include <gtest/gtest.h>

#include <string>

#include "firmware/Machine.h"

namespace test
{

template <typename Function>
std::string panic_text(sim::Machine& machine, Function function)
{
    machine.StartPlatform();
    EXPECT_THROW(function(), sim::MachineHalted);
    return machine.Console().Text();
}

} // namespace test

#endif
