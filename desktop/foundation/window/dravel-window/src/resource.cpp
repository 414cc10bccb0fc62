#include "dravel_window/resource.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

namespace dravel_window {

namespace {

constexpr const char* kTarget = "dravel_window::resource";
constexpr std::string_view kScheme = "dravel://";

// The rows a UI folder uses and the common ones a reader expects; the first
// MIME type of each extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 58> kMimeTable{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"jsm", "application/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "text/plain"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "application/font-sfnt"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"tsv", "text/tab-separated-values"},
    {"ttc", "font/collection"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"yaml", "text/yaml"},
    {"yml", "text/yaml"},
    {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"dvproj", "application/octet-stream"},
    {"cursor", "application/octet-stream"},
}};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// Visible ASCII and tab: what a header value may hold.
bool valid_header_value(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7f);
    });
}

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A relative path of plain segments: no root, no "..", not even one that
// the web view or a later reader could decode into one ("%2e%2e").
bool plain_relative(std::string_view path)
{
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == ".." || percent_decoded(segment) == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool inside(const std::filesystem::path& root, const std::filesystem::path& candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c) return false;
    }
    return true;
}

// The whole file, read without following it into a FIFO or device.
ResourceResult<std::string> read_file(const std::filesystem::path& path)
{
    auto failed = [&](int err) {
        DRAVEL_ERROR(kTarget, "failed to read file: {}", std::strerror(err));
        return tl::unexpected(ResourceError::other("failed to read file"));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(EISDIR);
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

HttpResponse success(std::string content_type, std::string body, bool allow_any_origin)
{
    HttpResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.headers.emplace_back("Access-Control-Allow-Origin", allow_any_origin ? "*" : kAppOrigin);
    r.body = std::move(body);
    return r;
}

std::string extension_of(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

} // namespace

const std::string* HttpResponse::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return &v;
    return nullptr;
}

std::string ResourceError::debug() const
{
    const char* name = kind_ == Kind::BadRequest ? "BadRequest" : kind_ == Kind::NotFound ? "NotFound" : "Other";
    return std::string(name) + "(" + dravel_error::quoted(text_) + ")";
}

HttpResponse ResourceError::into_response() const
{
    HttpResponse r;
    r.status = kind_ == Kind::BadRequest ? 400 : kind_ == Kind::NotFound ? 404 : 500;
    r.body = text_;
    return r;
}

dravel_async::OneshotReceiver<ResourceResult<ServiceResponse>> ready(ResourceResult<ServiceResponse> answer)
{
    auto [tx, rx] = dravel_async::oneshot<ResourceResult<ServiceResponse>>();
    (void)tx.send(std::move(answer));
    return std::move(rx);
}

ResourceResult<std::pair<std::string, std::string>> parse_protocol_uri(std::string_view uri)
{
    if (uri.substr(0, kScheme.size()) != kScheme)
        return tl::unexpected(ResourceError::bad_request("invalid protocol request. bad protocol"));
    auto rest = uri.substr(kScheme.size());
    if (const auto again = rest.find(kScheme); again != std::string_view::npos) rest = rest.substr(0, again);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return tl::unexpected(ResourceError::bad_request("invalid protocol request. missing path"));
    if (slash == 0) return tl::unexpected(ResourceError::bad_request("invalid protocol request. missing mode"));
    return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

std::string normalize_mime(std::string_view mime)
{
    if (mime == "application/javascript") return "application/javascript; charset=utf-8";
    if (mime == "text/javascript") return "text/javascript; charset=utf-8";
    return std::string(mime);
}

std::optional<std::string_view> mime_for_extension(std::string_view extension)
{
    const auto key = lower(extension);
    for (const auto& [ext, mime] : kMimeTable)
        if (ext == key) return mime;
    return std::nullopt;
}

ResourceResult<HttpResponse> serve_app_request(const std::filesystem::path* bundle_path, std::string_view path,
                                               bool allow_any_origin)
{
    if (!bundle_path) return tl::unexpected(ResourceError::not_found("invalid protocol request. missing bundle path"));
    std::error_code ec;
    if (!std::filesystem::is_directory(*bundle_path, ec))
        return tl::unexpected(ResourceError::not_found("invalid protocol request. bundle path is not a directory"));
    const auto not_found = tl::unexpected(ResourceError::not_found("invalid protocol request. file not found"));
    if (!plain_relative(path)) return not_found;
    const auto joined = *bundle_path / std::filesystem::path(std::string(path));
    // Links are followed, but only to somewhere inside the UI folder.
    const auto root = std::filesystem::canonical(*bundle_path, ec);
    if (ec) return not_found;
    const auto real = std::filesystem::canonical(joined, ec);
    if (ec || !inside(root, real) || !std::filesystem::is_regular_file(real, ec)) return not_found;

    auto bytes = read_file(real);
    if (!bytes) return tl::unexpected(bytes.error());

    std::string content_type = "application/octet-stream";
    const auto ext = extension_of(joined);
    if (!ext.empty() && valid_utf8(ext)) {
        if (auto mime = mime_for_extension(ext)) content_type = normalize_mime(*mime);
    }
    return success(std::move(content_type), std::move(*bytes), allow_any_origin);
}

ResourceResult<ServiceResponse> dispatch_service_request(const Handlers& handlers, const ServiceRequest& request)
{
    for (const auto& handler : handlers) {
        if (!handler->can_handle(request)) continue;
        auto answer = handler->handle(request).recv_blocking();
        if (!answer) return tl::unexpected(ResourceError::other("handler ended without an answer"));
        return std::move(*answer);
    }
    return tl::unexpected(ResourceError::not_found("no handler found"));
}

ResourceResult<HttpResponse> serve_resource_request(std::string_view path, const Handlers& handlers,
                                                    bool allow_any_origin)
{
    path = path.substr(0, path.find('?'));
    ServiceRequest request;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const auto slash = path.find('/', start);
        std::string segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (first) {
            request.tag = std::move(segment);
            first = false;
        } else {
            request.args.push_back(std::move(segment));
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    auto response = dispatch_service_request(handlers, request);
    if (!response) return tl::unexpected(std::move(response.error()));

    std::string bytes;
    if (auto* json = std::get_if<body::Json>(&response->body)) {
        bytes = std::move(json->bytes);
    } else if (auto* raw = std::get_if<body::Bytes>(&response->body)) {
        bytes = std::move(raw->bytes);
    } else {
        auto read = read_file(std::get<body::File>(response->body).path);
        if (!read) return tl::unexpected(read.error());
        bytes = std::move(*read);
    }
    if (!valid_header_value(response->content_type))
        return tl::unexpected(ResourceError::other("failed to build response: invalid header value"));
    return success(std::move(response->content_type), std::move(bytes), allow_any_origin);
}

ResourceResult<HttpResponse> serve_request(const std::filesystem::path* bundle_path, std::string_view uri,
                                           bool allow_any_origin, const Handlers& handlers)
{
    auto parts = parse_protocol_uri(uri);
    if (!parts) return tl::unexpected(std::move(parts.error()));
    const auto& [mode, path] = *parts;
    if (mode == "resource") return serve_resource_request(path, handlers, allow_any_origin);
    if (mode == "app") return serve_app_request(bundle_path, path, allow_any_origin);
    return tl::unexpected(ResourceError::bad_request("invalid protocol request. invalid mode"));
}

void run_resource_manager(dravel_async::Receiver<ResourceManagerMessage> receiver, bool allow_any_origin)
{
    Handlers handlers;
    while (auto message = receiver.recv_blocking()) {
        if (auto* reg = std::get_if<RegisterHandler>(&*message)) {
            handlers.push_back(std::move(reg->handler));
            continue;
        }
        auto& request = std::get<ResourceRequest>(*message);
        auto served = serve_request(request.bundle_path.get(), request.uri, allow_any_origin, handlers);
        if (served) {
            request.responder(std::move(*served));
            continue;
        }
        DRAVEL_ERROR(kTarget, "resource manager error: {}", served.error().debug());
        request.responder(served.error().into_response());
    }
}

dravel_error::Result<ResourceManager> ResourceManager::create(bool allow_any_origin)
{
    auto [tx, rx] = dravel_async::mailbox<ResourceManagerMessage>(kResourceChannelCapacity);
    try {
        std::thread([rx = std::move(rx), allow_any_origin]() mutable {
            dravel_error::set_thread_name("resource-manager");
            run_resource_manager(std::move(rx), allow_any_origin);
        }).detach();
    } catch (const std::system_error& e) {
        return dravel_error::fail(dravel_error::Error(e.what()).context("failed to spawn resource manager thread"));
    }
    return ResourceManager(std::move(tx));
}

void ResourceManager::handle(ResourceRequest request) const
{
    auto sender = sender_;
    auto responder = request.responder;
    auto sent = sender.try_send(ResourceManagerMessage(std::move(request)));
    if (sent) return;
    HttpResponse r;
    if (sent.error().is_full()) {
        DRAVEL_ERROR(kTarget, "unable to handle resource manager request: channel is full");
        r.status = 429;
        r.body = "resource manager is at capacity";
    } else {
        DRAVEL_ERROR(kTarget, "unable to handle resource manager request: channel is closed");
        r.status = 503;
        r.body = "resource manager is not running";
    }
    responder(std::move(r));
}

dravel_error::Result<void> ResourceManager::register_handler(std::shared_ptr<ServiceHandler> handler) const
{
    auto sender = sender_;
    if (!sender.send_blocking(RegisterHandler{std::move(handler)}))
        return dravel_error::fail("failed to send resource manager request");
    return {};
}

} // namespace dravel_window
