#include "logging.hpp"

#include <dravel_error/fatal.hpp>
#include <dravel_execution_scope/execution_scope.hpp>

namespace dravel::logging {

dravel_log::LoggerConfig config(const std::filesystem::path& log_dir, std::string name, bool breadcrumbs)
{
    using dravel_log::LevelFilter;
    dravel_log::LoggerConfig c;
    c.level = dravel_execution_scope::current() == dravel_execution_scope::ExecutionScope::Dev ? LevelFilter::Debug
                                                                                              : LevelFilter::Info;
    c.name = std::move(name);
    for (const char* target :
         {"wgpu_core", "wgpu_hal", "naga", "sqlx", "tract", "dravel_whisper_sys", "dravel_transcribe", "ort"}) {
        c.filters.push_back({target, LevelFilter::Debug});
    }
    c.log_dir = log_dir;
    c.keep_sessions = 5;
    c.breadcrumbs = breadcrumbs;
    return c;
}

void init(const std::filesystem::path& log_dir, std::string name, bool master, bool breadcrumbs)
{
    auto cfg = config(log_dir, std::move(name), breadcrumbs);
    if (master) {
        if (!dravel_log::init_master(std::move(cfg))) dravel_error::fatal("Failed to initialize master logger");
    } else {
        if (!dravel_log::init_slave(std::move(cfg))) dravel_error::fatal("Failed to initialize slave logger");
    }
    // Every fatal error, on any thread, becomes one Error record naming its thread.
    dravel_error::add_fatal_hook([](const dravel_error::FatalInfo& info) {
        DRAVEL_ERROR("dravel::logging", "{}", dravel_error::fatal_log_text(info));
    });
}

} // namespace dravel::logging
