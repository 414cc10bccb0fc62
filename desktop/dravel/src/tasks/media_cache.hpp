#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

// Cache keys of the tasks whose results describe a file's content.
namespace dravel::tasks::media_cache {

// The request hash of `kind` over the arguments' digest and the file's size
// and modification time, so a file changed in place is computed again rather
// than served from the cache. A file that cannot be read keeps the plain
// digest (the run then fails, and failures are never cached).
std::string file_request_hash(std::string_view kind, std::string_view args_digest, const std::filesystem::path& file);

} // namespace dravel::tasks::media_cache
