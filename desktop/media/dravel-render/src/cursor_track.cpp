#include <dravel_render/cursor_track.hpp>

#include <mutex>

namespace dravel_render::cursor_track {

namespace {
std::mutex g_mutex;
Opener& opener()
{
    static Opener o;
    return o;
}
} // namespace

void set_opener(Opener o)
{
    std::lock_guard lock(g_mutex);
    opener() = std::move(o);
}

dravel_error::Result<std::shared_ptr<const CursorTrack>> open(const std::filesystem::path& path)
{
    Opener o;
    {
        std::lock_guard lock(g_mutex);
        o = opener();
    }
    if (!o) return dravel_error::fail("Cursor tracks cannot be read: no cursor analyzer is installed");
    return o(path);
}

} // namespace dravel_render::cursor_track
