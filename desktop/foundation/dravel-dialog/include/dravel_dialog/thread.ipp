#pragma once

#include <system_error>
#include <thread>

namespace dravel_dialog {

template <class R>
dravel_error::Result<dravel_async::OneshotReceiver<R>> on_dialog_thread(std::function<R()> body, R fallback)
{
    auto [tx, rx] = dravel_async::oneshot<R>();
    try {
        std::thread([tx = std::move(tx), body = std::move(body), fallback = std::move(fallback)]() mutable {
            R answer = fallback;
            try {
                answer = body();
            } catch (...) {
                // The awaiting task still gets an answer.
            }
            (void)tx.send(std::move(answer));
        }).detach();
    } catch (const std::system_error&) {
        return dravel_error::fail("failed to spawn thread");
    }
    return std::move(rx);
}

} // namespace dravel_dialog
