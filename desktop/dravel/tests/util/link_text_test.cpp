#include <gtest/gtest.h>

#include "util/link_text.hpp"

TEST(RedactLink, OnlySchemeHostAndActionStayReadable)
{
    const std::pair<const char*, const char*> cases[] = {
        // The sign-in token is the path's second segment.
        {"dravel://account/authorize/TOKEN", "dravel://account/authorize/[redacted]"},
        {"dravel-dev://account/authorize/TOKEN/more/segments", "dravel-dev://account/authorize/[redacted]"},
        {"DRAVEL://account/authorize/TOKEN", "DRAVEL://account/authorize/[redacted]"},
        {"dravel://account/authorize/", "dravel://account/authorize/"},
        {"dravel://account/authorize", "dravel://account/authorize"},
        {"dravel://account", "dravel://account"},
        {"dravel://account/", "dravel://account/"},
        // User information, with or without a password, and a port.
        {"dravel://user:pw@account:8080/authorize/TOKEN", "dravel://[redacted]@account:8080/authorize/[redacted]"},
        {"dravel://a@b@account/authorize/TOKEN", "dravel://[redacted]@account/authorize/[redacted]"},
        // ";" parameters on the action segment.
        {"dravel://account/authorize;TOKEN/x", "dravel://account/authorize;[redacted]/[redacted]"},
        {"dravel://account/authorize;", "dravel://account/authorize;"},
        // Query and fragment, whole.
        {"dravel://account/authorize/TOKEN?token=TOKEN&x#TOKEN",
         "dravel://account/authorize/[redacted]?[redacted]#[redacted]"},
        {"dravel://auth?token=TOKEN", "dravel://auth?[redacted]"},
        {"dravel://x?#", "dravel://x?#"},
        {"dravel://x#a/b?c", "dravel://x#[redacted]"},
        // A first segment that is not a known action may be the token itself.
        {"dravel://account/TOKEN", "dravel://account/[redacted]"},
        {"dravel://account/authorize%2FTOKEN", "dravel://account/[redacted]"},
        {"dravel://account\\authorize\\TOKEN", "dravel://account\\authorize\\[redacted]"},
        // No authority: the path starts right after the scheme.
        {"dravel:account/authorize/TOKEN", "dravel:[redacted]/[redacted]"},
        {"dravel:///authorize/TOKEN", "dravel:///authorize/[redacted]"},
        {"https://u:TOKEN@example.com/authorize/TOKEN?TOKEN", "https://[redacted]@example.com/authorize/[redacted]?[redacted]"},
        // Not a link at all: nothing can be told apart, so nothing shows.
        {"TOKEN", "[redacted]"},
        {" dravel://account/authorize/TOKEN", "[redacted]"},
        {"1dravel://account", "[redacted]"},
        {"", ""},
    };
    for (const auto& [link, text] : cases) {
        const std::string out = dravel::util::redact_link(link);
        EXPECT_EQ(out, text) << link;
        EXPECT_EQ(out.find("TOKEN"), std::string::npos) << link;
    }
}
