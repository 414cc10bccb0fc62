#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <dravel_window/resource.hpp>

namespace fs = std::filesystem;
using namespace dravel_window;

namespace {

struct TempDir {
    fs::path root;
    TempDir()
    {
        char tmpl[] = "/tmp/dravel-resource-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(root); }
    void write(const fs::path& rel, std::string_view text) const
    {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
};

// A UI folder beside a file that must never be served.
struct Bundle {
    TempDir dir;
    fs::path ui;
    Bundle()
    {
        ui = dir.root / "ui";
        dir.write("ui/index.html", "<html>hi</html>");
        dir.write("ui/LOGO.PNG", "png");
        dir.write("ui/main.js", "js");
        dir.write("ui/data.bin2", "bin");
        dir.write("ui/LICENSE", "text");
        dir.write("ui/my%20file.txt", "escaped name");
        dir.write("ui/sub/page.css", "css");
        dir.write("ui/%2e%2e/inner.txt", "inner");
        dir.write("secret.txt", "secret");
        fs::create_symlink(dir.root / "secret.txt", ui / "leak.txt");
        fs::create_symlink(ui / "sub" / "page.css", ui / "alias.css");
    }
};

class FixedHandler : public ServiceHandler {
public:
    FixedHandler(std::vector<std::string> tags, ResourceResult<ServiceResponse> answer)
        : tags_(std::move(tags)), answer_(std::move(answer))
    {
    }
    bool can_handle(const ServiceRequest& r) const override
    {
        return tags_.empty() || std::find(tags_.begin(), tags_.end(), r.tag) != tags_.end();
    }
    dravel_async::OneshotReceiver<ResourceResult<ServiceResponse>> handle(const ServiceRequest& r) override
    {
        std::lock_guard lock(mutex_);
        seen.push_back(r);
        return ready(answer_);
    }
    std::mutex mutex_;
    std::vector<ServiceRequest> seen;

private:
    std::vector<std::string> tags_;
    ResourceResult<ServiceResponse> answer_;
};

ServiceResponse json(std::string text) { return {"application/json", body::Json{std::move(text)}}; }

} // namespace

TEST(ProtocolUri, SplitsModeAndPath)
{
    struct Case {
        std::string uri;
        std::optional<std::pair<std::string, std::string>> parts;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"dravel://app/index.html", std::pair{"app", "index.html"}, ""},
        {"dravel://app/", std::pair{"app", ""}, ""},
        {"dravel://resource/get_logs/abc?x=1", std::pair{"resource", "get_logs/abc?x=1"}, ""},
        {"dravel://app/a.html dravel://resource/x", std::pair{"app", "a.html "}, ""},
        {"https://dravel.app/index.html", std::nullopt, "invalid protocol request. bad protocol"},
        {"DRAVEL://app/x", std::nullopt, "invalid protocol request. bad protocol"},
        {"dravel://app", std::nullopt, "invalid protocol request. missing path"},
        {"dravel:///x", std::nullopt, "invalid protocol request. missing mode"},
    };
    for (const auto& c : cases) {
        auto r = parse_protocol_uri(c.uri);
        if (c.parts) {
            ASSERT_TRUE(r) << c.uri;
            EXPECT_EQ(*r, *c.parts) << c.uri;
        } else {
            ASSERT_FALSE(r) << c.uri;
            EXPECT_EQ(r.error(), ResourceError::bad_request(c.error)) << c.uri;
        }
    }
}

TEST(AppMode, ServesFilesOfTheUiFolderOnly)
{
    Bundle b;
    struct Case {
        std::string path;
        int status;
        std::string type_or_body;
    };
    const std::string nf = "invalid protocol request. file not found";
    const std::vector<Case> cases = {
        {"index.html", 200, "text/html"},
        {"LOGO.PNG", 200, "image/png"},
        {"main.js", 200, "application/javascript; charset=utf-8"},
        {"data.bin2", 200, "application/octet-stream"},
        {"LICENSE", 200, "application/octet-stream"},
        {"my%20file.txt", 200, "text/plain"},
        {"sub/page.css", 200, "text/css"},
        {"alias.css", 200, "text/css"},
        // No default document, no query handling, no directories.
        {"", 404, nf},
        {"index.html?v=1", 404, nf},
        {"sub", 404, nf},
        {"missing.html", 404, nf},
        // Nothing outside the folder, however it is spelt.
        {"../secret.txt", 404, nf},
        {"sub/../../secret.txt", 404, nf},
        {"%2e%2e/secret.txt", 404, nf},
        {"%2E%2e/inner.txt", 404, nf},
        {".%2e/secret.txt", 404, nf},
        {"/etc/passwd", 404, nf},
        {"leak.txt", 404, nf},
    };
    for (const auto& c : cases) {
        auto r = serve_app_request(&b.ui, c.path, false);
        if (c.status == 200) {
            ASSERT_TRUE(r) << c.path << ": " << r.error().debug();
            EXPECT_EQ(r->status, 200);
            ASSERT_EQ(r->headers.size(), 2u);
            EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type_or_body})) << c.path;
            EXPECT_EQ(r->headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "dravel://app"}));
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().into_response().status, c.status) << c.path;
            EXPECT_EQ(r.error().text(), c.type_or_body) << c.path;
        }
    }
    auto page = serve_app_request(&b.ui, "index.html", true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<html>hi</html>");
    EXPECT_EQ(*page->header("access-control-allow-origin"), "*");
}

TEST(AppMode, NeedsAFolder)
{
    Bundle b;
    auto none = serve_request(nullptr, "dravel://app/index.html", false, {});
    EXPECT_EQ(none.error(), ResourceError::not_found("invalid protocol request. missing bundle path"));
    const fs::path file = b.ui / "index.html";
    auto not_dir = serve_request(&file, "dravel://app/index.html", false, {});
    EXPECT_EQ(not_dir.error(), ResourceError::not_found("invalid protocol request. bundle path is not a directory"));
    auto mode = serve_request(&b.ui, "dravel://assets/x", false, {});
    EXPECT_EQ(mode.error(), ResourceError::bad_request("invalid protocol request. invalid mode"));
    EXPECT_EQ(mode.error().into_response().status, 400);
    EXPECT_TRUE(mode.error().into_response().headers.empty());
}

TEST(ResourceMode, SplitsTagAndArgsAndAsksTheFirstClaimingHandler)
{
    auto logs = std::make_shared<FixedHandler>(std::vector<std::string>{"get_logs", "list_log_sessions"}, json("[]"));
    auto any = std::make_shared<FixedHandler>(std::vector<std::string>{}, json("{}"));
    Handlers handlers{logs, any};

    auto r = serve_resource_request("get_logs/abc?x=1", handlers, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "[]");
    EXPECT_EQ(*r->header("Content-Type"), "application/json");
    EXPECT_EQ(logs->seen.back(), (ServiceRequest{"get_logs", {"abc"}}));

    ASSERT_TRUE(serve_resource_request("list_log_sessions/?", handlers, false));
    EXPECT_EQ(logs->seen.back(), (ServiceRequest{"list_log_sessions", {""}}));
    ASSERT_TRUE(serve_resource_request("thumbnail/p/m%20x/", handlers, false));
    EXPECT_EQ(any->seen.back(), (ServiceRequest{"thumbnail", {"p", "m%20x", ""}}));
    EXPECT_EQ(logs->seen.size(), 2u);

    // The catch-all first takes everything.
    Handlers greedy{any, logs};
    ASSERT_TRUE(serve_resource_request("get_logs/x", greedy, false));
    EXPECT_EQ(logs->seen.size(), 2u);

    auto none = serve_resource_request("nope", {logs}, false);
    EXPECT_EQ(none.error(), ResourceError::not_found("no handler found"));
    EXPECT_EQ(none.error().debug(), "NotFound(\"no handler found\")");
}

TEST(ResourceMode, BodiesAndTheirFailures)
{
    TempDir dir;
    dir.write("thumb.jpg", "jpegbytes");
    auto file = std::make_shared<FixedHandler>(std::vector<std::string>{"file"},
                                               ServiceResponse{"image/jpeg", body::File{dir.root / "thumb.jpg"}});
    auto missing = std::make_shared<FixedHandler>(std::vector<std::string>{"missing"},
                                                  ServiceResponse{"image/jpeg", body::File{dir.root / "none.jpg"}});
    auto bad_type = std::make_shared<FixedHandler>(std::vector<std::string>{"bad"},
                                                   ServiceResponse{"image/png\r\nX: y", body::Bytes{"png"}});
    auto refused = std::make_shared<FixedHandler>(
        std::vector<std::string>{"refused"}, tl::unexpected(ResourceError::bad_request("Missing 'id' parameter")));
    Handlers handlers{file, missing, bad_type, refused};

    auto ok = serve_resource_request("file/x", handlers, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "jpegbytes");
    EXPECT_EQ(*ok->header("Access-Control-Allow-Origin"), "*");

    EXPECT_EQ(serve_resource_request("missing", handlers, false).error(), ResourceError::other("failed to read file"));
    auto bad = serve_resource_request("bad", handlers, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ResourceError::Kind::Other);
    EXPECT_EQ(bad.error().text().rfind("failed to build response: ", 0), 0u);
    EXPECT_EQ(serve_resource_request("refused", handlers, false).error().into_response().status, 400);
}

TEST(MimeTable, RowsThePagesUse)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"html", "text/html"}, {"HTM", "text/html"}, {"mjs", "application/javascript"}, {"css", "text/css"},
        {"json", "application/json"}, {"map", "text/plain"}, {"svg", "image/svg+xml"}, {"woff2", "font/woff2"},
        {"woff", "application/font-woff"}, {"otf", "application/font-sfnt"}, {"wasm", "application/wasm"},
        {"ico", "image/x-icon"}, {"ts", "video/vnd.dlna.mpeg-tts"}, {"webmanifest", "application/manifest+json"}};
    for (const auto& [ext, mime] : rows) EXPECT_EQ(mime_for_extension(ext).value_or(""), mime) << ext;
    EXPECT_FALSE(mime_for_extension("bin2"));
    EXPECT_EQ(normalize_mime("text/javascript"), "text/javascript; charset=utf-8");
    EXPECT_EQ(normalize_mime("text/css"), "text/css");
}

namespace {

struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, HttpResponse>> got;

    Responder responder(std::string name)
    {
        return [this, name](HttpResponse r) {
            std::lock_guard lock(mutex);
            got.emplace_back(name, std::move(r));
            cv.notify_all();
        };
    }
    void wait_for(std::size_t n)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; }));
    }
};

// Answers only once released.
class GateHandler : public ServiceHandler {
public:
    bool can_handle(const ServiceRequest& r) const override { return r.tag == "slow"; }
    dravel_async::OneshotReceiver<ResourceResult<ServiceResponse>> handle(const ServiceRequest&) override
    {
        auto [tx, rx] = dravel_async::oneshot<ResourceResult<ServiceResponse>>();
        std::thread([tx = std::move(tx), this]() mutable {
            gate.get_future().wait();
            (void)tx.send(json("\"slow\""));
        }).detach();
        return std::move(rx);
    }
    std::promise<void> gate;
};

} // namespace

TEST(ResourceManagerThread, RequestsAndRegistrationsInArrivalOrder)
{
    auto manager = ResourceManager::create(false);
    ASSERT_TRUE(manager);
    Answers answers;
    auto logs = std::make_shared<FixedHandler>(std::vector<std::string>{"list_log_sessions"}, json("[1]"));
    auto slow = std::make_shared<GateHandler>();

    manager->handle({"dravel://resource/list_log_sessions/", nullptr, answers.responder("before")});
    ASSERT_TRUE(manager->register_handler(logs));
    ASSERT_TRUE(manager->register_handler(slow));
    manager->handle({"dravel://resource/slow", nullptr, answers.responder("slow")});
    manager->handle({"dravel://resource/list_log_sessions/", nullptr, answers.responder("after")});
    manager->handle({"dravel://app/index.html", nullptr, answers.responder("app")});
    answers.wait_for(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.got.size(), 1u);  // everything waits behind the slow handler
    }
    slow->gate.set_value();
    answers.wait_for(4);
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got[0].first, "before");
    EXPECT_EQ(answers.got[0].second.status, 404);
    EXPECT_EQ(answers.got[0].second.body, "no handler found");
    EXPECT_EQ(answers.got[1].first, "slow");
    EXPECT_EQ(answers.got[2].first, "after");
    EXPECT_EQ(answers.got[2].second.body, "[1]");
    EXPECT_EQ(answers.got[3].second.status, 404);
    EXPECT_EQ(answers.got[3].second.body, "invalid protocol request. missing bundle path");
}

TEST(ResourceManagerThread, FullAndClosedChannelsAnswerAtOnce)
{
    auto [tx, rx] = dravel_async::mailbox<ResourceManagerMessage>(kResourceChannelCapacity);
    ResourceManager manager(tx);
    Answers answers;
    for (std::size_t i = 0; i < kResourceChannelCapacity; ++i) manager.handle({"dravel://app/x", nullptr, [](HttpResponse) {}});
    manager.handle({"dravel://app/x", nullptr, answers.responder("full")});
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].second.status, 429);
    EXPECT_EQ(answers.got[0].second.body, "resource manager is at capacity");
    EXPECT_TRUE(answers.got[0].second.headers.empty());

    { auto gone = std::move(rx); }
    manager.handle({"dravel://app/x", nullptr, answers.responder("closed")});
    EXPECT_EQ(answers.got[1].second.status, 503);
    EXPECT_EQ(answers.got[1].second.body, "resource manager is not running");
    auto reg = manager.register_handler(std::make_shared<GateHandler>());
    ASSERT_FALSE(reg);
    EXPECT_EQ(reg.error().display(), "failed to send resource manager request");
}
