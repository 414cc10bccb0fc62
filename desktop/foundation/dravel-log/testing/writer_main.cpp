// Test helper: logs into a session and, on request, stays alive.
//
//   dravel-log-test-writer slave <log_dir> <name> <count> [hold]
//       init_slave from the inherited session; logs <count> Info records
//       "<name> record <i>"; with "hold", then logs one record per line read
//       from standard input until it closes.
//   dravel-log-test-writer master <log_dir> <count> <child-count>
//       init_master; logs <count> records, starts itself as a slave child
//       ("child", <child-count> records), waits for it, logs "master done".

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <dravel_log/logger.hpp>

extern char** environ;

namespace {
dravel_log::LoggerConfig config(const char* log_dir, std::string name)
{
    dravel_log::LoggerConfig c;
    c.level = dravel_log::LevelFilter::Debug;
    c.name = std::move(name);
    c.log_dir = log_dir;
    c.keep_sessions = 5;
    c.breadcrumbs = false;
    return c;
}

int run_child(const char* self, const char* log_dir, const std::string& count)
{
    std::vector<std::string> args = {self, "slave", log_dir, "child", count};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 5 && args[1] == "slave") {
        if (!dravel_log::init_slave(config(argv[2], args[3]))) return 2;
        int count = std::stoi(args[4]);
        for (int i = 0; i < count; ++i) DRAVEL_INFO("writer", "{} record {}", args[3], i);
        if (args.size() >= 6 && args[5] == "hold") {
            std::cout << "ready" << std::endl;
            std::string line;
            while (std::getline(std::cin, line)) DRAVEL_INFO("writer", "{}", line);
        }
        return 0;
    }
    if (args.size() >= 5 && args[1] == "master") {
        if (!dravel_log::init_master(config(argv[2], "main"))) return 2;
        int count = std::stoi(args[3]);
        for (int i = 0; i < count; ++i) DRAVEL_INFO("writer", "main record {}", i);
        int child = run_child(argv[0], argv[2], args[4]);
        DRAVEL_INFO("writer", "master done");
        return child;
    }
    std::fprintf(stderr, "usage: see the source\n");
    return 64;
}
