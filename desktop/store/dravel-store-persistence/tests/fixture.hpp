#pragma once

#include <stdlib.h>

#include <filesystem>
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

private:
    std::filesystem::path path_;
};

} // namespace dravel_test
