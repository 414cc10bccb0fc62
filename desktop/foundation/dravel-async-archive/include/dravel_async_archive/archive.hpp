#pragma once

// Packs files and folder trees into a ZipWriter, one deflated entry per
// regular file, read through a small copy buffer.
//
// These run synchronously on the calling thread; callers on the async runtime
// hand them to its blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>

#include "dravel_async_archive/zip_writer.hpp"

namespace dravel_async_archive {

struct ArchiveFile {
    std::filesystem::path path;
    std::string name;  // entry name, UTF-8
    friend bool operator==(const ArchiveFile&, const ArchiveFile&) = default;
};

// Adds every regular file below `folder`, at any depth, named by `prefix`
// joined with its "/"-separated path relative to the folder. Links inside the
// folder are never followed, so a link loop or a link to a file elsewhere
// cannot put outside data into the archive. Empty folders leave no trace.
dravel_error::Result<void> zip_directory(ZipWriter& writer, const std::filesystem::path& folder,
                                         std::string_view prefix);

// Adds one file named `prefix` joined with the file's own name.
dravel_error::Result<void> add_file(ZipWriter& writer, const std::filesystem::path& file,
                                    std::string_view prefix);

// The walk behind zip_directory, in the order the folder listings give.
dravel_error::Result<std::vector<ArchiveFile>> collect_files(const std::filesystem::path& folder,
                                                             std::string_view prefix);

// Writes one entry from the file's contents. Nothing is written when the
// file cannot be opened.
dravel_error::Result<void> write_entry_stream(ZipWriter& writer, const std::filesystem::path& file,
                                              std::string_view name);

// `prefix` and `rest` joined by a single "/" (none when the prefix is empty
// or already ends with one).
std::string join_entry_name(std::string_view prefix, std::string_view rest);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace dravel_async_archive
