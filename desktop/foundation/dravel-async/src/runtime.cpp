#include "dravel_async/runtime.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <dravel_error/fatal.hpp>

namespace asio = boost::asio;

namespace dravel_async {

struct Runtime::Impl {
    explicit Impl(Options o) : options(std::move(o)), blocking(options.blocking) {}

    Options options;
    // Outlives the io_context: tearing the tasks down drops the senders that
    // keep loops on the pool going, so those loops end before the pool waits.
    BlockingPool blocking;
    std::optional<asio::io_context> io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
    std::mutex shutdown_mutex;
    bool stopped = false;

    void run_worker()
    {
        for (;;) {
            try {
                io->run();
                return;
            } catch (const dravel_error::FatalUnwind&) {
                // A handler outside any task hit a fatal error; it is reported
                // already and the worker goes on serving the others.
            } catch (...) {
                (void)detail::task_failure(std::current_exception());
            }
        }
    }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

dravel_error::Result<std::unique_ptr<Runtime>> Runtime::start(Options options)
{
    unsigned n = options.worker_threads;
    if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
    auto impl = std::make_unique<Impl>(std::move(options));
    impl->io.emplace(static_cast<int>(n));
    impl->work.emplace(impl->io->get_executor());
    std::unique_ptr<Runtime> rt(new Runtime(std::move(impl)));
    for (unsigned i = 0; i < n; ++i) {
        try {
            Impl* p = rt->impl_.get();
            rt->impl_->workers.push_back(
                dravel_error::spawn_thread(rt->impl_->options.thread_name, [p] { p->run_worker(); }));
        } catch (const std::system_error& e) {
            rt->shutdown();
            return dravel_error::fail(dravel_error::Error::from_error_code(e.code(), "unable to start runtime thread"));
        }
    }
    return rt;
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const
{
    if (!impl_->io) dravel_error::fatal("runtime used after its shutdown");
    return impl_->io->get_executor();
}

BlockingPool& Runtime::blocking_pool() { return impl_->blocking; }

unsigned Runtime::worker_threads() const { return static_cast<unsigned>(impl_->workers.size()); }

void Runtime::shutdown()
{
    std::lock_guard lock(impl_->shutdown_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->work.reset();
    impl_->io->stop();
    for (auto& t : impl_->workers) {
        if (t.joinable()) t.join();
    }
    // Destroying the io_context destroys the tasks that did not finish, where
    // they wait; their join handles then report them as cancelled.
    impl_->io.reset();
}

} // namespace dravel_async
