#include "process/main/runtime/resource_handlers.hpp"

namespace dravel::process::main::runtime {

namespace {

class LogHandler final : public dravel_window::ServiceHandler {
public:
    explicit LogHandler(actors::log::LogActor actor) : actor_(std::move(actor)) {}

    bool can_handle(const dravel_window::ServiceRequest& request) const override { return actor_.handles(request.tag); }

    // Runs on the resource manager's thread, which serves one request at a
    // time anyway; reading a session there blocks no actor.
    dravel_async::OneshotReceiver<dravel_window::ResourceResult<dravel_window::ServiceResponse>> handle(
        const dravel_window::ServiceRequest& request) override
    {
        using dravel_window::ResourceError;
        namespace log = actors::log;
        auto answer = actor_.answer(request.tag, request.args);
        if (auto* ok = std::get_if<log::ServiceSuccess>(&answer)) {
            return dravel_window::ready(
                dravel_window::ServiceResponse{std::move(ok->content_type), dravel_window::body::Json{std::move(ok->body)}});
        }
        auto& failure = std::get<log::ServiceFailure>(answer);
        switch (failure.kind) {
        case log::FailureKind::BadRequest: return dravel_window::ready(tl::unexpected(ResourceError::bad_request(failure.message)));
        case log::FailureKind::NotFound: return dravel_window::ready(tl::unexpected(ResourceError::not_found(failure.message)));
        case log::FailureKind::Failed: break;
        }
        return dravel_window::ready(tl::unexpected(ResourceError::other(failure.message)));
    }

private:
    actors::log::LogActor actor_;
};

} // namespace

std::shared_ptr<dravel_window::ServiceHandler> log_resource_handler(actors::log::LogActor actor)
{
    return std::make_shared<LogHandler>(std::move(actor));
}

} // namespace dravel::process::main::runtime
