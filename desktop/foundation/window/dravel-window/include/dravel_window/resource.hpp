#pragma once

// The resource manager: answers every request a web view makes under the
// `dravel` scheme, on a thread of its own ("resource-manager"), one request at
// a time in arrival order.
//
//   dravel://app/<path>          a file of the window's UI folder
//   dravel://resource/<tag>/...  what the registered service handler of <tag> answers
//
// The window thread only queues a request (`ResourceManager::handle`) and goes
// on; the answer reaches the request's responder from the manager's thread.
// Handlers are registered while the runtime starts and asked in registration
// order; the first whose `can_handle` says yes serves the request.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <dravel_async/mailbox.hpp>
#include <dravel_async/oneshot.hpp>
#include <dravel_error/error.hpp>

namespace dravel_window {

// An answer to the web view: status, headers in order, body bytes.
struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

// Takes the answer once, from any thread. Owned by the request until called.
using Responder = std::function<void(HttpResponse)>;

struct ServiceRequest {
    std::string tag;
    std::vector<std::string> args;
    friend bool operator==(const ServiceRequest&, const ServiceRequest&) = default;
};

namespace body {
struct Json { std::string bytes; };
struct Bytes { std::string bytes; };
struct File { std::filesystem::path path; };
} // namespace body
using ServiceBody = std::variant<body::Json, body::Bytes, body::File>;

struct ServiceResponse {
    std::string content_type;
    ServiceBody body;
};

class ResourceError {
public:
    enum class Kind : std::uint8_t { BadRequest, NotFound, Other };

    static ResourceError bad_request(std::string text) { return {Kind::BadRequest, std::move(text)}; }
    static ResourceError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static ResourceError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "NotFound(\"no handler found\")"
    std::string debug() const;
    // 400, 404 or 500 with the text as the body and no header.
    HttpResponse into_response() const;

    friend bool operator==(const ResourceError&, const ResourceError&) = default;

private:
    ResourceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using ResourceResult = tl::expected<T, ResourceError>;

// A service that answers resource requests. Shared by the manager's thread and
// whoever registered it, so both operations must be safe from that thread.
// `handle` starts the work and hands back where its answer will arrive; the
// manager waits for it before it takes the next request. A receiver that
// closes without an answer is served as an error of the handler.
class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;
    virtual bool can_handle(const ServiceRequest& request) const = 0;
    virtual dravel_async::OneshotReceiver<ResourceResult<ServiceResponse>> handle(const ServiceRequest& request) = 0;
};

// Helper for handlers whose answer is ready at once.
dravel_async::OneshotReceiver<ResourceResult<ServiceResponse>> ready(ResourceResult<ServiceResponse> answer);

struct ResourceRequest {
    // As the web view hands it over: "dravel://" + mode + "/" + path and query.
    std::string uri;
    // The requesting window's UI folder; absent for windows showing a URL or
    // literal HTML.
    std::shared_ptr<const std::filesystem::path> bundle_path;
    Responder responder;
};

struct RegisterHandler {
    std::shared_ptr<ServiceHandler> handler;
};

using ResourceManagerMessage = std::variant<ResourceRequest, RegisterHandler>;

inline constexpr std::size_t kResourceChannelCapacity = 10'000;
// The page origin of windows opened on a UI folder (the web view serves the
// scheme itself, so the origin is the app host of the scheme).
inline constexpr const char* kAppOrigin = "dravel://app";

// The sending side; cheap to clone. The thread ends once every clone is gone
// and the queue is empty.
class ResourceManager {
public:
    // Starts the thread (detached; nothing joins it).
    static dravel_error::Result<ResourceManager> create(bool allow_any_origin);

    // Queues a request without waiting. A full queue answers 429 "resource
    // manager is at capacity", a closed one 503 "resource manager is not
    // running", at once and without headers.
    void handle(ResourceRequest request) const;

    // Blocks while the queue is full; fails once the manager has ended:
    // "failed to send resource manager request".
    dravel_error::Result<void> register_handler(std::shared_ptr<ServiceHandler> handler) const;

    // Test support: a manager over a given channel, with no thread.
    explicit ResourceManager(dravel_async::Sender<ResourceManagerMessage> sender) : sender_(std::move(sender)) {}

private:
    dravel_async::Sender<ResourceManagerMessage> sender_;
};

// The thread's loop; returns when every sender is gone and the queue is empty.
void run_resource_manager(dravel_async::Receiver<ResourceManagerMessage> receiver, bool allow_any_origin);

// ---- the protocol, one request ------------------------------------------

// "dravel://app/index.html" -> ("app", "index.html").
ResourceResult<std::pair<std::string, std::string>> parse_protocol_uri(std::string_view uri);
std::string normalize_mime(std::string_view mime);
// First MIME type of an extension (case ignored), or nullopt.
std::optional<std::string_view> mime_for_extension(std::string_view extension);

using Handlers = std::vector<std::shared_ptr<ServiceHandler>>;

ResourceResult<HttpResponse> serve_request(const std::filesystem::path* bundle_path, std::string_view uri,
                                           bool allow_any_origin, const Handlers& handlers);
ResourceResult<HttpResponse> serve_app_request(const std::filesystem::path* bundle_path, std::string_view path,
                                               bool allow_any_origin);
ResourceResult<HttpResponse> serve_resource_request(std::string_view path, const Handlers& handlers,
                                                    bool allow_any_origin);
ResourceResult<ServiceResponse> dispatch_service_request(const Handlers& handlers, const ServiceRequest& request);

} // namespace dravel_window
