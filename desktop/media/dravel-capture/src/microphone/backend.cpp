#include <dravel_capture/microphone.hpp>

#include <mutex>

namespace dravel_capture {

namespace {
std::mutex g_mutex;
std::shared_ptr<MicrophoneBackend> g_backend;
} // namespace

std::shared_ptr<MicrophoneBackend> microphone_backend()
{
    std::lock_guard lock(g_mutex);
    if (!g_backend) g_backend = make_default_microphone_backend();
    return g_backend;
}

void set_microphone_backend(std::shared_ptr<MicrophoneBackend> backend)
{
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
}

} // namespace dravel_capture
