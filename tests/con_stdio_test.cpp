// SPDX-License-Identifier: MIT
// The POSIX standard-stream layer: whether text for the terminal is UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "console/con_stdio.h"

// Sets LC_ALL to one locale name after another and checks that con_stdio_utf8 answers for the
// environment of that moment, while the program itself stays in the "C" locale.
TEST(ConStdio, Utf8FollowsTheLocaleOfTheEnvironmentAndLeavesOursAlone) {
    struct Case { const char* lc_all; int utf8; };
    const Case cases[] = {{"C", 0}, {"POSIX", 0}, {"C.UTF-8", 1}, {"no_SUCH.locale", 0}};
    const char* before = std::getenv("LC_ALL");
    // A copy, since the setenv calls below may overwrite or free the string getenv returned.
    const std::string saved = before ? before : "";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lc_all);
        setenv("LC_ALL", k.lc_all, 1);
        EXPECT_EQ(con_stdio_utf8(), k.utf8);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the program's own locale is unchanged";
    }
    if (before)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}
