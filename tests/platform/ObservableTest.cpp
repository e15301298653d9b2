#include <gtest/gtest.h>

#include <thread>

#include "platform/RunLoop.h"
#include "platform/Signal.h"

namespace morvalen {
namespace {

TEST(Observable, AConfinedValueChangesOnItsQueuesThreadOnlyInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunLoop loop;  // its thread is this one
    Observable<int> value;
    value.confineTo(loop);
    int announced = 0;
    const auto follower = value.changed().connect([&] { ++announced; });

    value.set(1);
    value.modify([](int& number) { ++number; });
    EXPECT_EQ(value.get(), 2);
    EXPECT_EQ(announced, 2);

    // Release builds do not check; the value then changes as asked (the thread is joined).
    EXPECT_DEBUG_DEATH(std::thread([&] { value.set(3); }).join(), "isCurrent");
}

}  // namespace
}  // namespace morvalen
