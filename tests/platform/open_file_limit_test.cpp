// The window raises its own limit of open files at start.

#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>

TEST(OpenFileLimit, IsRaisedToTheHardLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = std::min<rlim_t>(hard, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_TRUE(zevi::raiseOpenFileLimit());
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, hard);
}
