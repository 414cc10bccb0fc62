#pragma once

// The session log file of one process: "<pid>-<n>.log" in the session folder,
// a header line, then one JSON line per record, each handed to the system in
// one write so readers never meet half a record from a live writer's buffer.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_log/directory_lock.hpp>
#include <dravel_log/logger.hpp>

namespace dravel_log::logger::file {

struct FileSinkConfig {
    LevelFilter level = LevelFilter::Info;
    std::string name;
    std::filesystem::path dir;
};

class FileSink final : public Sink {
public:
    static dravel_error::Result<std::unique_ptr<FileSink>> create(FileSinkConfig config);
    ~FileSink() override;

    bool enabled(const Metadata& meta) const override;
    void log(const Record& record) override;
    void flush() override;

    const FileSinkConfig& config() const { return config_; }

private:
    FileSink(FileSinkConfig config, DirectoryLock lock, int fd);

    FileSinkConfig config_;
    DirectoryLock lock_;
    std::mutex mutex_;
    int fd_;
};

// Milliseconds since the Unix epoch (UTC), as stored in a record's "time".
std::int64_t now_millis();

} // namespace dravel_log::logger::file
