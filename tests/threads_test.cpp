// The thread setting, the affinity mask and the cgroup quota.
#include "threads/workercount.h"

#include <gtest/gtest.h>

namespace {

// 4294967296 is one past the largest 32-bit unsigned, so it must come back empty rather than wrap
// to 0. Leading zeros stay decimal: 0015 is 15, not octal 13.
TEST(ThreadSetting, OnlyAPositiveDecimalIntegerIsTaken) {
    const struct {
        const char* text;
        std::optional<unsigned> count;
    } cases[] = {
        {"1", 1U},    {"8", 8U},    {"0015", 15U},      {"4294967295", 4294967295U},
        {"0", {}},    {"-1", {}},   {"+3", {}},         {" 3", {}},
        {"3 ", {}},   {"3\n", {}},  {"", {}},           {"1.5", {}},
        {"0x10", {}}, {"four", {}}, {"4294967296", {}}, {"99999999999999999999", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(parseThreadCount(testCase.text), testCase.count);
        // A setting that is present but refused gives no count here either, instead of falling
        // back to the CPUs.
        EXPECT_EQ(workerCount(testCase.text), testCase.count);
    }
}

// Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2. A zero period gives no count.
TEST(ThreadSetting, CpuQuotaRoundsUp) {
    const struct {
        const char* cpuMax;
        std::optional<unsigned> cpus;
    } cases[] = {
        {"max 100000\n", {}},    {"200000 100000\n", 2U},
        {"150000 100000", 2U},   {"50000 100000", 1U},
        {"100000 100000", 1U},   {"-1 100000", {}},
        {"1500000 100000", 15U}, {"", {}},
        {"100000 0", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.cpuMax);
        EXPECT_EQ(cpusOfQuota(testCase.cpuMax), testCase.cpus);
    }
}

TEST(ThreadSetting, UnsetMeansTheUsableCpus) {
    const unsigned cpus = usableCpus();
    EXPECT_GE(cpus, 1U);
    // Null stands for unset, unlike the empty string, which is refused above.
    EXPECT_EQ(workerCount(nullptr), cpus);
}

}  // namespace
