/*
 * Checks that the debug output's ring holds a fixed number of lines and can be emptied.
 */
#include <gtest/gtest.h>

#include "platform/debug_output.h"

namespace orbentix::platform {
namespace {

TEST(DebugOutput, RingKeepsTheNewestLines) {
    ClearDebugLines();
    for (std::size_t i = 0; i < DebugRingCapacity + 3; ++i) DebugOutput("line " + std::to_string(i));
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), DebugRingCapacity);
    EXPECT_EQ(lines.front(), "line 3");
    EXPECT_EQ(lines.back(), "line " + std::to_string(DebugRingCapacity + 2));
    ClearDebugLines();
    EXPECT_TRUE(DebugLines().empty());
}

}  // namespace
}  // namespace orbentix::platform
