#include "service/services/source_detect.hpp"

#include <dravel_async/asio.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_log/log.hpp>

namespace dravel::service::services::source_detect {

using dravel_error::Result;

namespace {

constexpr const char* kTarget = "dravel::service::services::source_detect";

const types::ServiceRegistration<SourceDetectService> registration;

SourceDetectServiceMessage updated(const dravel_capture::SourceList& entries)
{
    std::vector<SourceMetadata> list;
    list.reserve(entries.size());
    for (const auto& e : entries) list.push_back(to_metadata(e));
    return SourceDetectServiceMessage{SourceDetectServiceMessage::SourcesUpdated{std::move(list)}};
}

} // namespace

SourceMetadata to_metadata(const dravel_capture::SourceEntry& entry)
{
    const auto& s = *entry.source;
    SourceMetadata m;
    m.id = s.id();
    m.name = s.name();
    switch (s.kind().type) {
    case dravel_capture::SourceKind::Type::Camera: m.kind = SourceKind{SourceKind::Camera{}}; break;
    case dravel_capture::SourceKind::Type::Microphone: m.kind = SourceKind{SourceKind::Microphone{}}; break;
    case dravel_capture::SourceKind::Type::Screen: m.kind = SourceKind{SourceKind::Screen{s.kind().is_window}}; break;
    }
    m.status = entry.status == dravel_capture::SourceStatus::Connected ? SourceStatus::Connected : SourceStatus::Disconnected;
    m.authorized = entry.authorized;
    for (const auto& c : s.supported_configurations())
        m.supported_configurations.push_back(SupportedSourceConfiguration{SupportedSourceConfiguration::Camera{
            {std::int32_t(c.width), std::int32_t(c.height)}, c.framerate}});
    m.is_default = s.is_default();
    return m;
}

types::Awaitable<Result<void>> run_detection(ManagerFactory make_manager, Send send,
                                             dravel_async::CancellationToken token, dravel_async::BlockingPool* pool)
{
    DRAVEL_INFO(kTarget, "Initializing source manager...");
    // Listing blocks (X server, devices, sound server): off the runtime's thread when a pool is there.
    Result<dravel_capture::SourceManager> manager = dravel_error::fail("no source manager");
    if (pool) {
        auto made = co_await dravel_async::run_blocking(*pool, [&] { return make_manager(); });
        if (!made) co_return dravel_error::fail(made.error());
        manager = std::move(*made);
    } else {
        manager = make_manager();
    }
    if (!manager) co_return dravel_error::fail(manager.error());
    DRAVEL_INFO(kTarget, "Loading connected sources...");
    auto first = manager->sources().list();
    if (!first) co_return dravel_error::fail(first.error());
    if (auto sent = co_await send(updated(*first)); !sent) co_return dravel_error::fail(sent.error());
    auto changes = manager->subscribe();
    for (;;) {
        auto next = co_await dravel_async::select(token, changes);
        if (next.index() == 0) {
            DRAVEL_DEBUG(kTarget, "Source detect handler cancelled");
            co_return Result<void>{};
        }
        auto list = std::get<1>(std::move(next));
        if (!list) co_return dravel_error::fail(list.error().text());
        if (auto sent = co_await send(updated(*list)); !sent) co_return dravel_error::fail(sent.error());
    }
}

Result<SourceDetectArgs> SourceDetectService::read_args(const dravel_json::Value& value)
{
    auto args = dravel_json::from_value<SourceDetectArgs>(value);
    if (!args) return dravel_error::fail(args.error());
    return *args;
}

Result<SourceDetectMainMessage> SourceDetectService::read_main(const dravel_json::Value& value)
{
    if (value.is_string()) return dravel_error::fail("unknown variant `" + std::string(value.as_string().view()) + "`, there are no variants");
    if (value.is_object() && value.object().size() == 1)
        return dravel_error::fail("unknown variant `" + std::string(value.object().front().key.view()) + "`, there are no variants");
    return dravel_error::fail("invalid type: expected enum SourceDetectMainMessage");
}

Result<dravel_json::Value> SourceDetectService::write_out(const Out& message) { return dravel_json::to_value(message); }

types::Awaitable<Result<void>> SourceDetectService::run(types::HandlerContext<SourceDetectService> cx)
{
    auto sender = cx.sender;
    Send send = [sender](SourceDetectServiceMessage m) { return sender.send(std::move(m)); };
    co_return co_await run_detection([] { return dravel_capture::SourceManager::create(); }, std::move(send), cx.token,
                                     cx.blocking_pool);
}

} // namespace dravel::service::services::source_detect
