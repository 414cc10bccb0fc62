// The tests' own main: started with "service ..." this executable is a
// service process (with the test kinds registered beside the program's own),
// which is how the tests get a task worker that runs slow, crashing or
// chatty tasks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "entry.hpp"

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "service") return dravel::main(argc, argv);
    // Children inherit a private home for their log and cache folders.
    char tmpl[] = "/tmp/dravel-service-tests-XXXXXX";
    const std::string home = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::unsetenv("DRAVEL_LOG_SESSION_ID");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
