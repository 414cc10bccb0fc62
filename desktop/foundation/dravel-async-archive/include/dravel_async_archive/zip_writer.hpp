#pragma once

// A ZIP64 writer with streamed deflate entries. Every entry is written as a
// stream of unknown length: the local header carries placeholder sizes, the
// real CRC and sizes follow the data in a data descriptor, and the central
// directory written by close() carries them again in ZIP64 form. No entry's
// contents are held in memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

namespace dravel_async_archive {

class ZipWriter {
public:
    // Creates (or truncates) the archive file.
    static dravel_error::Result<ZipWriter> create(const std::filesystem::path& path);

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    // Closes the file without finishing it when close() was not called: the
    // archive is then abandoned and unreadable.
    ~ZipWriter();

    // Starts a deflated entry named `name` (UTF-8, "/"-separated) and writes
    // its local header. Fails when another entry is still open.
    dravel_error::Result<void> start_entry(std::string_view name);
    // Compresses `size` bytes into the open entry.
    dravel_error::Result<void> write(const void* data, std::size_t size);
    // Ends the deflate stream and writes the data descriptor.
    dravel_error::Result<void> finish_entry();
    // Writes the central directory and the end records, then closes the file.
    dravel_error::Result<void> close();

    std::uint64_t entry_count() const;

private:
    struct State;
    explicit ZipWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace dravel_async_archive
