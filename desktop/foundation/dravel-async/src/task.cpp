#include "dravel_async/task.hpp"

#include <fmt/format.h>

#include <dravel_error/fatal.hpp>

namespace dravel_async::detail {

dravel_error::Error task_failure(std::exception_ptr e)
{
    std::string message;
    try {
        std::rethrow_exception(e);
    } catch (const dravel_error::FatalUnwind& fatal) {
        // The fatal path has logged and reported it already.
        return dravel_error::Error(fmt::format("task failed: {}", fatal.message));
    } catch (const std::exception& ex) {
        message = ex.what();
    } catch (...) {
        message = "unknown exception";
    }
    // An exception escaping a task is a bug: report it like any fatal error,
    // but let it end only this task.
    if (!dravel_error::is_main_thread()) {
        try {
            dravel_error::fatal(fmt::format("task ended by an exception: {}", message));
        } catch (const dravel_error::FatalUnwind&) {
        }
    }
    return dravel_error::Error(fmt::format("task failed: {}", message));
}

dravel_error::Error task_cancelled() { return dravel_error::Error("task was cancelled"); }

} // namespace dravel_async::detail
