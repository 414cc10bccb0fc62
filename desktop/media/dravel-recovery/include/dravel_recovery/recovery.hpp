#pragma once

// Repair of a recording whose writing was cut off: the packets of its single
// stream are copied, undecoded, into a new file of the same container, which
// gets a proper header and trailer. Packets the container marks damaged, and
// packets that would go back in time, are left out; copying goes on to the
// last readable packet.
//
// Accepted by extension (exact, lower case): "mp4", "mov" (one video stream),
// "wav", "m4a" (one audio stream). Both calls block their caller.

#include <filesystem>
#include <optional>

#include <dravel_async/broadcast.hpp>
#include <dravel_error/error.hpp>

namespace dravel_recovery {

struct RecoverArgs {
    std::filesystem::path input;   // read only
    std::filesystem::path output;  // created or truncated; same extension as the input
    // Fractions of the input's recorded duration, at most one per 0.5 s;
    // a send that finds no receiver is ignored.
    std::optional<dravel_async::BroadcastSender<float>> progress;
};

// The duration in seconds of what was copied: the last copied timestamp plus
// the average time per packet (0 when nothing could be copied). On failure
// the output may be left on disk, incomplete.
dravel_error::Result<double> recover(RecoverArgs args);

// Repairs `path` in place. The repaired copy is written beside it as
// "recovery-<name>", synced and checked to open before the swap; the original
// moves aside to "<stem>.dravel-old" and is deleted only once the repaired
// file holds its name. A failed swap puts the original back; a failed repair
// leaves the original untouched and removes the partial copy.
dravel_error::Result<double> recover_in_place(const std::filesystem::path& path,
                                              std::optional<dravel_async::BroadcastSender<float>> progress = {});

// The two side files of an in-place repair.
std::filesystem::path recovery_path(const std::filesystem::path& path);
std::filesystem::path old_path(const std::filesystem::path& path);

} // namespace dravel_recovery
