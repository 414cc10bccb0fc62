#include "tasks/media_cache.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <dravel_task/blake3.hpp>
#include <dravel_task/task.hpp>

namespace dravel::tasks::media_cache {

std::string file_request_hash(std::string_view kind, std::string_view args_digest, const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return dravel_task::task::request_hash(kind, args_digest);
    const std::string keyed = fmt::format("{}:{}:{}.{:09}", args_digest, static_cast<long long>(st.st_size),
                                          static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return dravel_task::task::request_hash(kind, dravel_task::blake3_hex(keyed));
}

} // namespace dravel::tasks::media_cache
