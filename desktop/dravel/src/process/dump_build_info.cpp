#include "process/dump_build_info.hpp"

#include <cstdio>
#include <cstdlib>

#include <dravel_error/fatal.hpp>
#include <dravel_json/json.hpp>

#include <dravel_error/utf8.hpp>

namespace dravel::process::dump_build_info {

dravel_error::Result<std::string> document(const char* path_value)
{
    if (!path_value) return dravel_error::fail("Failed to read PATH: environment variable not found");
    if (!dravel_error::valid_utf8(path_value))
        return dravel_error::fail("Failed to read PATH: environment variable was not valid unicode");
    dravel_json::TextWriter w(true);
    w.begin_object().key("Path").string(path_value).end_object();
    return w.take() + "\n";
}

void run()
{
    auto doc = document(std::getenv("PATH"));
    if (!doc) dravel_error::fatal(doc.error().chain_text());
    std::fwrite(doc->data(), 1, doc->size(), stdout);
    std::fflush(stdout);
}

} // namespace dravel::process::dump_build_info
