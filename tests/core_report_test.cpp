#include <gtest/gtest.h>

#include "core/report.h"

// The home folder leaves the report in every spelling the launcher and the game write it.
TEST(Report, HomeFolderReadsAsTilde) {
    struct Case {
        const char *text, *home, *expected;
    };
    const Case cases[] = {
        {"/home/ann/Games/MRF PC Port", "/home/ann", "~/Games/MRF PC Port"},
        {"a=/home/ann/x b=/home/ann", "/home/ann/", "a=~/x b=~"},
        {"log: Z:\\home\\ann\\Games\\x.log", "/home/ann", "log: ~\\Games\\x.log"},
        {"/home/anna/x /home/ann.old /home/ann", "/home/ann", "/home/anna/x /home/ann.old ~"},
        // A home of "/" or none leaves paths whole rather than putting "~" everywhere.
        {"/usr/bin/wine", "/", "/usr/bin/wine"},
        {"/usr/bin/wine", "", "/usr/bin/wine"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withoutHome(c.text, c.home), c.expected) << c.text;
}

TEST(Report, FileNameCarriesTheLocalDateAndTime) {
    EXPECT_EQ(reportFileName(0).size(), std::string("mrf-report-19700101-000000.zip").size());
    EXPECT_TRUE(reportFileName(0).starts_with("mrf-report-19")) << reportFileName(0);
}
