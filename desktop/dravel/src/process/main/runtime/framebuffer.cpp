#include "process/main/runtime/framebuffer.hpp"

#include <dravel_log/log.hpp>

namespace dravel::process::main::runtime {

namespace {
constexpr const char* kTarget = "dravel::process::main::runtime::framebuffer";
}

FramebufferTable::FramebufferTable(dravel_store::manager::StoreManager store, dravel_window::WindowHandle window,
                                   CommandSender commands)
    : store_(std::move(store)), window_(std::move(window)), commands_(std::move(commands)),
      shared_(std::make_shared<Shared>())
{
}

void FramebufferTable::update_framebuffer_metadata(
    const std::vector<std::pair<std::string, dravel_window::SharedFramebuffer>>& framebuffers)
{
    window_.post(dravel_window::request::UpdateFramebuffers{framebuffers});

    std::vector<dravel_store::FramebufferMetadata> changes;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, framebuffer] : framebuffers) {
            dravel_store::FramebufferMetadata m;
            m.id = id;
            m.width = static_cast<double>(framebuffer->width());
            m.height = static_cast<double>(framebuffer->height());
            auto it = shared_->metadata.find(id);
            const bool same = it != shared_->metadata.end() && it->second.width == m.width && it->second.height == m.height;
            shared_->metadata[id] = m;
            if (!same) changes.push_back(std::move(m));
        }
    }
    if (changes.empty()) return;
    auto sent = commands_.try_send(bare_command(dravel_store::CommandKind::AppFramebufferMetadataUpdate{std::move(changes)}));
    if (!sent) DRAVEL_ERROR(kTarget, "Failed to update framebuffer metadata: {}", sent.error().text());
}

} // namespace dravel::process::main::runtime
