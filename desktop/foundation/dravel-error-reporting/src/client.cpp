#include "client.hpp"

#include <elf.h>
#include <link.h>
#include <sys/utsname.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include <dravel_error/fatal.hpp>
#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

#include "dravel_error_reporting/filters.hpp"
#include "dravel_error_reporting/timezone.hpp"

namespace dravel_error_reporting {

namespace detail {
namespace {
constexpr std::size_t kMaxBreadcrumbs = 100;
constexpr std::size_t kMaxQueued = 30;
constexpr const char* kSdkName = "dravel.native";
} // namespace
} // namespace detail

// ---- the client: event queue and sending thread ----

class ClientHandle {
public:
    explicit ClientHandle(detail::ClientSettings settings) : settings_(std::move(settings))
    {
        tags_ = {{"service", settings_.process_name}, {"timezone", settings_.timezone}};
    }

    const detail::ClientSettings& settings() const { return settings_; }
    const std::map<std::string, std::string>& tags() const { return tags_; }

    void start()
    {
        auto self = shared_from_this_();
        thread_ = std::thread([self] {
            dravel_error::set_thread_name("crash-report-sender");
            self->run();
        });
    }

    void diag(const std::string& line) const
    {
        if (settings_.debug) std::fprintf(stderr, "[crash-report] %s\n", line.c_str());
    }

    void enqueue(const Event& event)
    {
        std::string body = detail::envelope(event, detail::event_json(event, settings_));
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            if (queue_.size() >= detail::kMaxQueued) {
                diag(fmt::format("queue full, dropping event {}", event.event_id));
                return;
            }
            queue_.push_back(std::move(body));
        }
        diag(fmt::format("queued event {}", event.event_id));
        wake_.notify_all();
    }

    // Waits until everything queued has been sent, or the time-out.
    bool flush(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
    }

    void close()
    {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            closing_ = true;
        }
        bool drained = flush(settings_.shutdown_timeout);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (!thread_.joinable()) return;
        // A request still hanging after the time-out is left to finish on its own.
        if (drained) thread_.join();
        else thread_.detach();
    }

    // Set by start(): the sending thread keeps the client alive while it runs.
    std::weak_ptr<ClientHandle> weak_self;

private:
    std::shared_ptr<ClientHandle> shared_from_this_() { return weak_self.lock(); }

    void run()
    {
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
        std::string auth = fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client={}/{}, sentry_key={}",
                                       detail::kSdkName, settings_.release, settings_.dsn.public_key);
        headers = curl_slist_append(headers, auth.c_str());
        const std::string url = settings_.dsn.envelope_url();

        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_ || queue_.empty()) break;
            std::string body = std::move(queue_.front());
            queue_.pop_front();
            in_flight_ = true;
            lock.unlock();
            if (curl) send(curl, headers, url, body);
            lock.lock();
            in_flight_ = false;
            idle_.notify_all();
        }
        lock.unlock();
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }

    static std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

    void send(CURL* curl, curl_slist* headers, const std::string& url, const std::string& body)
    {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ClientHandle::discard);
        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) {
            // The generic text only: curl's detailed one names the DSN's host.
            diag(fmt::format("failed to send event: {}", curl_easy_strerror(rc)));
            return;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        diag(fmt::format("event sent, HTTP status {}", status));
    }

    detail::ClientSettings settings_;
    std::map<std::string, std::string> tags_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool in_flight_ = false;
    bool closing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

namespace {

std::mutex g_client_mutex;
std::shared_ptr<ClientHandle> g_client;

std::mutex g_breadcrumb_mutex;
std::deque<Breadcrumb> g_breadcrumbs;

std::shared_ptr<ClientHandle> current_client()
{
    std::lock_guard lock(g_client_mutex);
    return g_client;
}

std::string new_event_id()
{
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
    // Version-4 UUID bits, written without hyphens as the protocol wants.
    id[12] = '4';
    id[16] = "89ab"[std::stoi(id.substr(16, 1), nullptr, 16) & 3];
    return id;
}

Event new_event(const ClientHandle& client, BreadcrumbLevel level)
{
    Event e;
    e.event_id = new_event_id();
    e.level = level;
    e.timestamp = std::chrono::system_clock::now();
    e.tags = client.tags();
    std::lock_guard lock(g_breadcrumb_mutex);
    e.breadcrumbs.assign(g_breadcrumbs.begin(), g_breadcrumbs.end());
    return e;
}

void submit(ClientHandle& client, const Event& e)
{
    // The filter may log; no lock of ours is held here.
    if (filters::should_discard(e)) {
        client.diag(fmt::format("event {} discarded by the filter", e.event_id));
        return;
    }
    client.enqueue(e);
}

void capture(const dravel_error::Error& error, const std::string* context)
{
    auto client = current_client();
    if (!client) return;
    Event e = new_event(*client, BreadcrumbLevel::Error);
    std::vector<const dravel_error::Error*> chain;
    for (const dravel_error::Error* c = &error; c; c = c->cause()) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        e.exceptions.push_back(Exception{"Error", (*it)->message(), std::nullopt, {}});
    }
    if (context) e.extra["message"] = *context;
    submit(*client, e);
}

// Return addresses out of the fatal path's backtrace text ("... [0x55d0...]").
std::vector<std::uintptr_t> frames_from_backtrace(const std::string& text)
{
    std::vector<std::uintptr_t> frames;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + start, nl - start);
        auto open = line.rfind("[0x");
        if (open != std::string_view::npos) {
            frames.push_back(static_cast<std::uintptr_t>(std::strtoull(std::string(line.substr(open + 1)).c_str(), nullptr, 16)));
        }
        start = nl + 1;
    }
    return frames;
}

void on_fatal(const dravel_error::FatalInfo& info)
{
    auto client = current_client();
    if (!client) return;
    Event e = new_event(*client, BreadcrumbLevel::Fatal);
    Exception ex;
    ex.type = "panic";
    ex.value = info.message.empty() ? std::string("fatal error without a message") : info.message;
    ex.mechanism = Mechanism{"panic", false};
    ex.frames = frames_from_backtrace(info.backtrace);
    // The first two frames are the backtrace capture and the fatal path itself.
    ex.frames.erase(ex.frames.begin(), ex.frames.begin() + std::min<std::size_t>(2, ex.frames.size()));
    e.exceptions.push_back(std::move(ex));
    submit(*client, e);
    // The main thread ends the process right after the hooks; send first.
    if (dravel_error::is_main_thread()) client->flush(client->settings().shutdown_timeout);
}

void install_fatal_hook_once()
{
    static std::once_flag once;
    std::call_once(once, [] { dravel_error::add_fatal_hook(&on_fatal, dravel_error::FatalHookStage::Report); });
}

const char* level_text(BreadcrumbLevel level)
{
    switch (level) {
    case BreadcrumbLevel::Debug: return "debug";
    case BreadcrumbLevel::Info: return "info";
    case BreadcrumbLevel::Warning: return "warning";
    case BreadcrumbLevel::Error: return "error";
    case BreadcrumbLevel::Fatal: return "fatal";
    }
    return "error";
}

double unix_seconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string rfc3339(std::chrono::system_clock::time_point t)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// ---- loaded modules, so native frames can be symbolicated ----

struct Image {
    std::string code_file;
    std::uintptr_t addr = 0;
    std::uintptr_t size = 0;
    std::string code_id;   // GNU build id, hex
    std::string debug_id;  // its first 16 bytes as a GUID
};

std::string debug_id_from_build_id(const unsigned char* id, std::size_t n)
{
    unsigned char g[16] = {0};
    std::memcpy(g, id, std::min<std::size_t>(n, 16));
    // The GUID's first three fields are read little-endian.
    std::swap(g[0], g[3]);
    std::swap(g[1], g[2]);
    std::swap(g[4], g[5]);
    std::swap(g[6], g[7]);
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += fmt::format("{:02x}", g[i]);
    }
    return s;
}

int collect_image(dl_phdr_info* info, std::size_t, void* data)
{
    auto* images = static_cast<std::vector<Image>*>(data);
    Image img;
    std::uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            lo = std::min<std::uintptr_t>(lo, ph.p_vaddr);
            hi = std::max<std::uintptr_t>(hi, ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE) {
            auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
            auto* end = p + ph.p_memsz;
            while (p + sizeof(ElfW(Nhdr)) <= end) {
                auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p);
                const unsigned char* name = p + sizeof(ElfW(Nhdr));
                const unsigned char* desc = name + ((nh->n_namesz + 3) & ~3u);
                if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                    desc + nh->n_descsz <= end) {
                    for (unsigned k = 0; k < nh->n_descsz; ++k) img.code_id += fmt::format("{:02x}", desc[k]);
                    img.debug_id = debug_id_from_build_id(desc, nh->n_descsz);
                }
                p = desc + ((nh->n_descsz + 3) & ~3u);
            }
        }
    }
    if (lo == UINTPTR_MAX || img.code_id.empty()) return 0;
    img.code_file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
    if (img.code_file == "/proc/self/exe") {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) img.code_file = exe.string();
    }
    img.addr = info->dlpi_addr + lo;
    img.size = hi - lo;
    images->push_back(std::move(img));
    return 0;
}

} // namespace

namespace detail {

std::string Dsn::envelope_url() const
{
    return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

std::optional<Dsn> parse_dsn(std::string_view text)
{
    Dsn d;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    d.scheme = std::string(text.substr(0, sep));
    if (d.scheme != "https" && d.scheme != "http") return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
    std::string_view user = rest.substr(0, at);
    // An old-style "key:secret" user part: only the key is used.
    d.public_key = std::string(user.substr(0, user.find(':')));
    d.host = std::string(rest.substr(at + 1, slash - at - 1));
    std::string_view path = rest.substr(slash);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto last = path.rfind('/');
    d.project_id = std::string(path.substr(last + 1));
    d.path = std::string(path.substr(0, last));
    if (d.public_key.empty() || d.host.empty() || d.project_id.empty()) return std::nullopt;
    for (char c : d.project_id) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    for (char c : d.public_key) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    for (char c : d.host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return std::nullopt;
    }
    return d;
}

std::optional<std::string> configured_dsn()
{
    const char* v = std::getenv("DRAVEL_SENTRY_DSN");
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string event_json(const Event& e, const ClientSettings& s)
{
    dravel_json::TextWriter w;
    w.begin_object();
    w.key("event_id").string(e.event_id);
    w.key("timestamp").f64(unix_seconds(e.timestamp));
    w.key("platform").string("native");
    w.key("level").string(level_text(e.level));
    w.key("release").string(s.release);
    w.key("environment").string(s.environment);
    w.key("server_name").string("client");
    w.key("sdk").begin_object().key("name").string(kSdkName).key("version").string(s.release).end_object();
    w.key("tags").begin_object();
    for (const auto& [k, v] : e.tags) w.key(k).string(v);
    w.end_object();
    if (!e.extra.empty()) {
        w.key("extra").begin_object();
        for (const auto& [k, v] : e.extra) w.key(k).string(v);
        w.end_object();
    }
    w.key("exception").begin_object().key("values").begin_array();
    for (const auto& ex : e.exceptions) {
        w.begin_object().key("type").string(ex.type);
        if (ex.value) w.key("value").string(*ex.value);
        if (ex.mechanism) {
            w.key("mechanism").begin_object().key("type").string(ex.mechanism->type);
            w.key("handled").boolean(ex.mechanism->handled).end_object();
        }
        if (!ex.frames.empty()) {
            // The protocol lists frames from the outermost call inwards.
            w.key("stacktrace").begin_object().key("frames").begin_array();
            for (auto it = ex.frames.rbegin(); it != ex.frames.rend(); ++it) {
                w.begin_object().key("instruction_addr").string(fmt::format("{:#x}", *it)).end_object();
            }
            w.end_array().end_object();
        }
        w.end_object();
    }
    w.end_array().end_object();
    w.key("breadcrumbs").begin_object().key("values").begin_array();
    for (const auto& b : e.breadcrumbs) {
        w.begin_object().key("type").string(b.type).key("message").string(b.message);
        w.key("level").string(level_text(b.level)).key("timestamp").f64(unix_seconds(b.timestamp)).end_object();
    }
    w.end_array().end_object();

    utsname u{};
    bool have_uname = ::uname(&u) == 0;
    w.key("contexts").begin_object();
    w.key("os").begin_object().key("name").string(have_uname ? u.sysname : "Unknown");
    if (have_uname) w.key("kernel_version").string(u.release);
    w.end_object();
    w.key("device").begin_object().key("arch").string(have_uname ? u.machine : "Unknown").end_object();
    w.end_object();

    std::vector<Image> images;
    dl_iterate_phdr(&collect_image, &images);
    w.key("debug_meta").begin_object().key("images").begin_array();
    for (const auto& img : images) {
        w.begin_object().key("type").string("elf").key("code_file").string(img.code_file);
        w.key("image_addr").string(fmt::format("{:#x}", img.addr)).key("image_size").u64(img.size);
        w.key("code_id").string(img.code_id).key("debug_id").string(img.debug_id).end_object();
    }
    w.end_array().end_object();
    w.end_object();
    return w.take();
}

std::string envelope(const Event& e, const std::string& payload)
{
    dravel_json::TextWriter header;
    header.begin_object().key("event_id").string(e.event_id).key("sent_at").string(rfc3339(std::chrono::system_clock::now()));
    header.end_object();
    dravel_json::TextWriter item;
    item.begin_object().key("type").string("event").key("length").u64(payload.size());
    item.key("content_type").string("application/json").end_object();
    return header.take() + "\n" + item.take() + "\n" + payload + "\n";
}

CrashReportingGuard start(ClientSettings settings)
{
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    auto client = std::make_shared<ClientHandle>(std::move(settings));
    client->weak_self = client;
    client->start();
    client->diag(fmt::format("crash reporting on for '{}' (release {})", client->settings().process_name,
                             client->settings().release));
    {
        std::lock_guard lock(g_breadcrumb_mutex);
        g_breadcrumbs.clear();
    }
    {
        std::lock_guard lock(g_client_mutex);
        g_client = client;
    }
    install_fatal_hook_once();
    dravel_log::set_breadcrumb_sink([](dravel_log::Level level, std::string_view, std::string_view message) {
        BreadcrumbLevel l = level == dravel_log::Level::Error  ? BreadcrumbLevel::Error
                            : level == dravel_log::Level::Warn ? BreadcrumbLevel::Warning
                                                               : BreadcrumbLevel::Info;
        if (level > dravel_log::Level::Info) return;
        add_breadcrumb("log", std::string(message), l);
    });
    return CrashReportingGuard(client);
}

} // namespace detail

// ---- public operations ----

CrashReportingGuard::CrashReportingGuard(std::shared_ptr<ClientHandle> client) : client_(std::move(client)) {}
CrashReportingGuard::CrashReportingGuard(CrashReportingGuard&&) noexcept = default;
CrashReportingGuard& CrashReportingGuard::operator=(CrashReportingGuard&& other) noexcept
{
    if (this != &other) {
        CrashReportingGuard old(std::move(*this));
        client_ = std::move(other.client_);
    }
    return *this;
}

CrashReportingGuard::~CrashReportingGuard()
{
    if (!client_) return;
    {
        std::lock_guard lock(g_client_mutex);
        if (g_client == client_) g_client.reset();
    }
    {
        std::lock_guard lock(g_breadcrumb_mutex);
        g_breadcrumbs.clear();
    }
    client_->close();
}

std::optional<CrashReportingGuard> init(const Options& options)
{
    if (!options.enabled) return std::nullopt;
    auto dsn_text = detail::configured_dsn();
    if (!dsn_text) {
        if (options.debug) std::fprintf(stderr, "[crash-report] no DSN configured; crash reporting is off\n");
        return std::nullopt;
    }
    auto dsn = detail::parse_dsn(*dsn_text);
    if (!dsn) {
        DRAVEL_WARN("dravel_error_reporting", "The configured crash-report DSN is not valid; crash reporting is off");
        return std::nullopt;
    }
    detail::ClientSettings s;
    s.dsn = std::move(*dsn);
    s.release = options.release;
    const char* env = std::getenv("SENTRY_ENVIRONMENT");
    s.environment = env && *env ? env : "production";
    s.process_name = options.process_name;
    s.timezone = timezone_id();
    s.debug = options.debug;
    return detail::start(std::move(s));
}

void capture_error(const dravel_error::Error& error) { capture(error, nullptr); }

void capture_error_with_context(const dravel_error::Error& error, const std::string& context)
{
    capture(error, &context);
}

void add_breadcrumb(std::string kind, std::string message, BreadcrumbLevel level)
{
    if (!current_client()) return;
    std::lock_guard lock(g_breadcrumb_mutex);
    if (g_breadcrumbs.size() >= detail::kMaxBreadcrumbs) g_breadcrumbs.pop_front();
    g_breadcrumbs.push_back(Breadcrumb{std::move(kind), std::move(message), level, std::chrono::system_clock::now()});
}

} // namespace dravel_error_reporting
