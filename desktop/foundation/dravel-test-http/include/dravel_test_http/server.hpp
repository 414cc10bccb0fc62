#pragma once

// A loopback HTTP server for the tests: records every request and answers
// with the status the test chooses.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace dravel_test {

struct Request {
    std::string method;
    std::string path;
    std::string content_type;
    httplib::Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point at;
};

class TestServer {
public:
    // port 0: any free port.
    explicit TestServer(int port = 0)
    {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t index;
            std::function<int(std::size_t)> status;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(Request{req.method, req.path, req.get_header_value("Content-Type"), req.headers,
                                            req.body, std::chrono::steady_clock::now()});
                index = requests_.size() - 1;
                status = status_;
            }
            changed_.notify_all();
            if (hold_) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !held_; });
            }
            res.status = status ? status(index) : 200;
            res.set_content("{}", "application/json");
        });
        // One request per connection, so stopping never waits on an idle
        // keep-alive connection of a client that outlives the server.
        server_.set_keep_alive_max_count(1);
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is lost on a server whose loop has not begun yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~TestServer()
    {
        release();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The status of the answer to the request with this index (from 0).
    void set_status(std::function<int(std::size_t)> status)
    {
        std::lock_guard lock(mutex_);
        status_ = std::move(status);
    }

    // Keeps every answer back until release().
    void hold()
    {
        std::lock_guard lock(mutex_);
        hold_ = true;
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    std::vector<Request> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::function<int(std::size_t)> status_;
    bool hold_ = false;
    bool held_ = false;
};

// Proxies from the environment must not carry loopback requests elsewhere.
inline void clear_proxy_environment()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

} // namespace dravel_test
