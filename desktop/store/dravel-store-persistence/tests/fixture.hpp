#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

namespace dravel_test {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/dravel-persist-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Quotes a word for /bin/sh.
inline std::string shell_quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

inline bool sqlite3_cli_available()
{
    return std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
}

// Runs `sql` with the sqlite3 command-line tool on `db` and gives what it
// printed (rows one a line, columns joined by '|'), or none when it failed.
// The files are checked from outside the program that wrote them.
inline std::optional<std::string> sqlite3_cli(const std::filesystem::path& db, const std::string& sql)
{
    const std::string command =
        "sqlite3 -batch -bail " + shell_quoted(db.string()) + " " + shell_quoted(sql) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

} // namespace dravel_test

#define DRAVEL_REQUIRE_SQLITE3_CLI()                                                        \
    do {                                                                                   \
        if (!dravel_test::sqlite3_cli_available()) GTEST_SKIP() << "sqlite3 tool missing"; \
    } while (0)
