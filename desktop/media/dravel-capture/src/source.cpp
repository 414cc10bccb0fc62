#include <dravel_capture/source.hpp>

#include <fmt/format.h>

namespace dravel_capture {

std::string ScreenCaptureRegion::debug_text() const
{
    return fmt::format("ScreenCaptureRegion {{ x: {}, y: {}, width: {}, height: {} }}", x, y, width, height);
}

SourceMetadata SourceMetadata::from_entry(const SourceEntry& entry)
{
    SourceMetadata m;
    m.id = entry.source->id();
    m.name = entry.source->name();
    m.kind = entry.source->kind();
    m.status = entry.status;
    m.authorized = entry.authorized;
    m.supported_configurations = entry.source->supported_configurations();
    m.is_default = entry.source->is_default();
    return m;
}

} // namespace dravel_capture
