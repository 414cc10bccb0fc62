#pragma once

// The framebuffer table: actors that fill video framebuffers publish their
// current list here. The window manager gets the whole list every time; the
// store hears ("app.framebuffer.metadata.update") only of sizes that are new
// or changed, so pages know each framebuffer's size without a flood of
// commands.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dravel_store_engine/manager.hpp>
#include <dravel_window/handle.hpp>

#include "process/main/runtime/channels.hpp"

namespace dravel::process::main::runtime {

class FramebufferTable {
public:
    FramebufferTable(dravel_store::manager::StoreManager store, dravel_window::WindowHandle window,
                     CommandSender commands);

    // Never fails its caller; failures are logged.
    void update_framebuffer_metadata(
        const std::vector<std::pair<std::string, dravel_window::SharedFramebuffer>>& framebuffers);

private:
    struct Shared {
        std::mutex mutex;
        std::map<std::string, dravel_store::FramebufferMetadata> metadata;
    };
    dravel_store::manager::StoreManager store_;
    dravel_window::WindowHandle window_;
    CommandSender commands_;
    std::shared_ptr<Shared> shared_;
};

} // namespace dravel::process::main::runtime
