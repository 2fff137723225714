#include <gtest/gtest.h>

#include "main/RunMode.h"

TEST(RunMode, ChosenFromTheWholeArgumentList) {
    struct Case {
        std::vector<std::string> arguments;
        RunMode mode;
    };
    const std::vector<Case> cases = {
        {{"zirn"}, WindowMode{}},
        {{"zirn", "--verbose", "x"}, WindowMode{}},
        {{"zirn", "--headless"}, HeadlessMode{}},
        {{"zirn", "x", "--headless", "y"}, HeadlessMode{}},
        {{"zirn", "--snapshot"}, WindowMode{}},
        {{"zirn", "--headless", "--snapshot"}, HeadlessMode{}},
        {{"zirn", "--snapshot", "out.png"}, SnapshotMode{"out.png", "ready"}},
        {{"zirn", "--snapshot", "out.png", "failed", "extra"}, SnapshotMode{"out.png", "failed"}},
        {{"zirn", "--snapshot", "out.png", "--headless"}, SnapshotMode{"out.png", "--headless"}},
        {{"zirn", "--headless", "--snapshot", "out.png"}, SnapshotMode{"out.png", "ready"}},
        {{"zirn", "--snapshot", "--snapshot", "x"}, SnapshotMode{"--snapshot", "x"}},
        {{"--snapshot", "a.png"}, SnapshotMode{"a.png", "ready"}},
        {{"zirn", "--Headless", "--SNAPSHOT", "a"}, WindowMode{}},
        {{"zirn", "--verify"}, VerifyMode{}},
        {{"zirn", "--repair"}, RepairMode{}},
        {{"zirn", "--headless", "--verify"}, VerifyMode{}},
        {{"zirn", "--repair", "--headless"}, RepairMode{}},
        {{"zirn", "--repair", "--verify"}, VerifyMode{}},
        {{"zirn", "--verify", "--snapshot", "a.png"}, SnapshotMode{"a.png", "ready"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRunMode(c.arguments), c.mode) << testing::PrintToString(c.arguments);
}
