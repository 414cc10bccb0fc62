#include "dravel_window_headless/headless.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

namespace dravel_window::headless {

namespace {

constexpr const char* kTarget = "dravel_window::headless";

struct Window {
    int listener = -1;
    int client = -1;
    std::string input;
    // Lines written before a client connected.
    std::vector<std::string> pending;
    bool visible = true;
};

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class HeadlessManager final : public WindowManager {
public:
    explicit HeadlessManager(std::filesystem::path folder)
        : folder_(std::move(folder)), queue_(std::make_shared<PacketQueue>()),
          handle_(queue_, dravel_async::broadcast<IpcEvent>(kEventBroadcastCapacity).first,
                  dravel_async::broadcast<WindowEvent>(kEventBroadcastCapacity).first)
    {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
    }

    ~HeadlessManager() override
    {
        for (auto& [id, w] : windows_) drop_window(id, w);
    }

    WindowHandle handle() const override { return handle_; }

    void run() override
    {
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<std::pair<WindowId, bool>> owners;  // (window, is client)
            fds.push_back({queue_->wake_fd(), POLLIN, 0});
            owners.emplace_back(0, false);
            for (auto& [id, w] : windows_) {
                fds.push_back({w.listener, POLLIN, 0});
                owners.emplace_back(id, false);
                if (w.client >= 0) {
                    fds.push_back({w.client, POLLIN, 0});
                    owners.emplace_back(id, true);
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) {
                for (auto& packet : queue_->drain()) {
                    if (!handle_packet(packet)) {
                        queue_->close();
                        for (auto& [id, w] : windows_) drop_window(id, w);
                        windows_.clear();
                        return;
                    }
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = windows_.find(owners[i].first);
                if (it == windows_.end()) continue;
                if (owners[i].second) {
                    read_client(it->first, it->second);
                } else {
                    accept_client(it->second);
                }
            }
        }
    }

private:
    void emit(WindowEvent e)
    {
        auto sender = handle_.window_events();
        (void)sender.send(std::move(e));
    }

    void write_line(Window& w, std::string line)
    {
        line.push_back('\n');
        if (w.client < 0) {
            w.pending.push_back(std::move(line));
            return;
        }
        if (!write_all(w.client, line)) close_fd(w.client);
    }

    void accept_client(Window& w)
    {
        const int fd = ::accept4(w.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        close_fd(w.client);
        w.client = fd;
        w.input.clear();
        auto pending = std::move(w.pending);
        w.pending.clear();
        for (auto& line : pending) {
            if (!write_all(w.client, line)) {
                close_fd(w.client);
                return;
            }
        }
    }

    void read_client(WindowId id, Window& w)
    {
        char buf[65536];
        const ssize_t n = ::recv(w.client, buf, sizeof buf, 0);
        if (n <= 0) {
            close_fd(w.client);
            return;
        }
        w.input.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            const auto nl = w.input.find('\n', start);
            if (nl == std::string::npos) break;
            std::string line = w.input.substr(start, nl - start);
            start = nl + 1;
            if (!line.empty()) handle_line(id, line);
            // The line may have closed the window.
            if (windows_.find(id) == windows_.end()) return;
        }
        w.input.erase(0, start);
    }

    void handle_line(WindowId id, const std::string& line)
    {
        auto tree = dravel_json::parse(line);
        const dravel_json::Value* what = tree && tree->is_object() ? tree->find("headless") : nullptr;
        if (!what || !what->is_string()) {
            handle_page_message(line, id, handle_);
            return;
        }
        const std::string& kind = what->as_string();
        auto number = [&](const char* key) -> std::int64_t {
            const auto* v = tree->find(key);
            return v && v->is_number() ? static_cast<std::int64_t>(v->as_f64()) : 0;
        };
        auto text = [&](const char* key) -> std::string {
            const auto* v = tree->find(key);
            return v && v->is_string() ? v->as_string() : std::string();
        };
        if (kind == "close-requested") {
            emit(event::CloseRequested{id});
        } else if (kind == "deep-link") {
            emit(event::DeepLinkOpened{text("url")});
        } else if (kind == "file") {
            emit(event::FileOpened{text("path")});
        } else if (kind == "moved") {
            emit(event::Moved{id, static_cast<std::int32_t>(number("x")), static_cast<std::int32_t>(number("y"))});
        } else if (kind == "resized") {
            emit(event::Resized{id, static_cast<std::uint32_t>(number("width")),
                                static_cast<std::uint32_t>(number("height"))});
        } else if (kind == "visibility") {
            const auto* v = tree->find("visible");
            set_visible(id, v && v->is_bool() && v->as_bool());
        } else {
            DRAVEL_WARN(kTarget, "Unknown headless line: {}", kind);
        }
    }

    void set_visible(WindowId id, bool visible)
    {
        auto it = windows_.find(id);
        if (it == windows_.end()) return;
        it->second.visible = visible;
        write_line(it->second, std::string("{\"headless\":\"visibility\",\"visible\":") + (visible ? "true" : "false") +
                                   "}");
        emit(event::VisibilityChanged{id, visible});
    }

    void drop_window(WindowId id, Window& w)
    {
        close_fd(w.client);
        close_fd(w.listener);
        std::error_code ec;
        std::filesystem::remove(window_socket(folder_, id), ec);
    }

    dravel_error::Result<WindowId> create(const WindowAttributes&)
    {
        const WindowId id = next_id_++;
        const auto path = window_socket(folder_, id);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof addr.sun_path) return dravel_error::fail("Window socket path is too long");
        std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return dravel_error::fail(dravel_error::Error::from_errno(errno, "socket"));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
            auto e = dravel_error::Error::from_errno(errno, "bind");
            ::close(fd);
            return dravel_error::fail(std::move(e));
        }
        Window w;
        w.listener = fd;
        windows_.emplace(id, std::move(w));
        return id;
    }

    // False on Exit.
    bool handle_packet(WindowPacket& packet)
    {
        return std::visit(
            [&](auto& r) -> bool {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, request::Exit>) {
                    return false;
                } else if constexpr (std::is_same_v<T, request::CreateWindow>) {
                    (void)r.reply.send(create(r.attributes));
                } else if constexpr (std::is_same_v<T, request::SendIpc>) {
                    const std::string text = dravel_json::write(r.message);
                    if (r.window) {
                        auto it = windows_.find(*r.window);
                        if (it != windows_.end()) write_line(it->second, text);
                    } else {
                        for (auto& [id, w] : windows_) write_line(w, text);
                    }
                } else if constexpr (std::is_same_v<T, request::Show>) {
                    set_visible(r.window, true);
                } else if constexpr (std::is_same_v<T, request::Hide>) {
                    set_visible(r.window, false);
                } else if constexpr (std::is_same_v<T, request::Close>) {
                    auto it = windows_.find(r.window);
                    if (it == windows_.end()) return true;
                    write_line(it->second, "{\"headless\":\"closed\"}");
                    drop_window(it->first, it->second);
                    windows_.erase(it);
                    emit(event::Closed{r.window});
                } else if constexpr (std::is_same_v<T, request::StaleSnapshot>) {
                    emit(event::StaleSnapshotRequested{r.window});
                } else if constexpr (std::is_same_v<T, request::UpdateFramebuffers>) {
                    framebuffers_ = std::move(r.framebuffers);
                }
                return true;
            },
            packet.request);
    }

    std::filesystem::path folder_;
    std::shared_ptr<PacketQueue> queue_;
    WindowHandle handle_;
    std::map<WindowId, Window> windows_;
    std::vector<std::pair<std::string, SharedFramebuffer>> framebuffers_;
    WindowId next_id_ = 1;
};

} // namespace

std::filesystem::path window_socket(const std::filesystem::path& folder, WindowId window)
{
    return folder / ("window-" + std::to_string(window) + ".sock");
}

std::unique_ptr<WindowManager> make_headless_manager(std::filesystem::path folder)
{
    return std::make_unique<HeadlessManager>(std::move(folder));
}

} // namespace dravel_window::headless
