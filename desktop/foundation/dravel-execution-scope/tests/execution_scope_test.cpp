#include <gtest/gtest.h>

#include <cstdlib>

#include "dravel_execution_scope/execution_scope.hpp"

using dravel_execution_scope::ExecutionScope;
using dravel_execution_scope::from_env_value;

TEST(ExecutionScope, AcceptedValues)
{
    struct Case {
        const char* value;
        ExecutionScope expected;
    };
    const Case cases[] = {
        {nullptr, ExecutionScope::Prod},
        {"prod", ExecutionScope::Prod},
        {"dev", ExecutionScope::Dev},
        {"sidekick", ExecutionScope::Sidekick},
        {"\xff\xfe", ExecutionScope::Prod},     // not UTF-8
        {"d\xed\xa0\x80", ExecutionScope::Prod}, // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_env_value(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(ExecutionScope, NamesRoundTrip)
{
    for (auto s : {ExecutionScope::Prod, ExecutionScope::Dev, ExecutionScope::Sidekick}) {
        EXPECT_EQ(dravel_execution_scope::parse(dravel_execution_scope::name(s)), s);
    }
    EXPECT_EQ(static_cast<int>(ExecutionScope::Sidekick), 2);
}

TEST(ExecutionScopeDeathTest, UnknownValueIsFatal)
{
    for (const char* bad : {"Dev", " dev", "prod ", ""}) {
        EXPECT_EXIT(from_env_value(bad), testing::ExitedWithCode(101),
                    std::string("Invalid execution scope: ") + bad)
            << '"' << bad << '"';
    }
}

TEST(ExecutionScope, CurrentIsReadOnce)
{
    setenv("DRAVEL_EXECUTION_SCOPE", "dev", 1);
    const auto first = dravel_execution_scope::current();
    setenv("DRAVEL_EXECUTION_SCOPE", "sidekick", 1);
    EXPECT_EQ(dravel_execution_scope::current(), first);
    unsetenv("DRAVEL_EXECUTION_SCOPE");
}
