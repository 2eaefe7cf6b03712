/*
 * Runs CompareVersions over a table of version pairs, comparing each pair in both directions.
 */
#include <gtest/gtest.h>

#include "patch/version.h"

TEST(CompareVersions, OrdersLikeTheReleaseTable) {
    struct Case {
        const char *a, *b;
        // The exact result for a against b, not just its sign: -1 when a is older, 0 when equal,
        // +1 when newer.
        int want;
    };
    // Dotted numbers compare by value, so 10 beats 9, and absent ones count as zero. Within a
    // suffix, "rc10" is a single text part and sorts before "rc9" because '1' < '9', while
    // "beta.10" has a separate number and follows "beta.2". The last row's 20-digit number exceeds
    // 64 bits and must still rank above 1.
    for (auto [a, b, want] : std::initializer_list<Case>{{"1.2.10", "1.2.9", +1},
                                                         {"v1.3.0", "1.3.0", 0},
                                                         {"V2", "v2", 0},
                                                         {" 2.0 ", "2", 0},
                                                         {"1.3", "1.3.0", 0},
                                                         {"1.01", "1.1", 0},
                                                         {"1.0_1", "1.0.1", 0},
                                                         {"1.3.0-beta", "1.3.0", -1},
                                                         {"1.3.0+build7", "1.3.0", -1},
                                                         {"1.0-", "1.0", 0},
                                                         {"1.3.0-beta.2", "1.3.0-beta.10", -1},
                                                         {"1.3.0-beta.1", "1.3.0-beta", +1},
                                                         {"1.3.0-beta.0", "1.3.0-beta", 0},
                                                         {"1.3.0-beta", "1.3.0-rc", -1},
                                                         {"1.3.0-rc10", "1.3.0-rc9", -1},
                                                         {"1.0-RC1", "1.0-rc1", -1},
                                                         {"1.0.a", "1.0", +1},
                                                         {"1.0.5", "1.0.a", -1},
                                                         {"2.0-alpha", "1.9.9", +1},
                                                         {"", "", 0},
                                                         {"99999999999999999999", "1", +1}}) {
        SCOPED_TRACE(std::string(a) + " vs " + b);
        EXPECT_EQ(CompareVersions(a, b), want);
        // Swapping the arguments must flip the sign; equal pairs stay 0.
        EXPECT_EQ(CompareVersions(b, a), -want);
    }
}
