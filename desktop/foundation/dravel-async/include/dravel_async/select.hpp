#pragma once

// Fair select: waits until one of several sources has something and takes
// from exactly one of them. Each call starts looking at a random source, so a
// source that always has something cannot starve the others. Nothing is taken
// from the sources that did not win.
//
//   auto r = dravel_async::select_blocking(requests, shutdown.requested, ticks);
//   switch (r.index()) {
//   case 0: if (auto req = std::get<0>(std::move(r))) handle(*req); else /* mailbox closed */; break;
//   case 1: /* stop requested */ break;
//   case 2: /* tick at std::get<2>(r) */ break;
//   }
//   // in a coroutine: co_await dravel_async::select(requests, shutdown.requested, ticks)
//
// A source is anything with `poll()` (an optional of what it yields, empty
// while it has nothing) and `source()` (its readiness source): the mailbox and
// broadcast receivers, the one-shot receiver, cancellation tokens and intervals.
// What each yields: mailbox and one-shot: optional<T> (nullopt = closed);
// broadcast: expected<T, BroadcastRecvError>; token: Cancelled; interval: its due time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "dravel_async/wait.hpp"

namespace dravel_async {

// Seeds the calling thread's generator of select start points (tests).
void seed_select(std::uint64_t seed);

namespace detail {

// A start index in [0, n) from the calling thread's generator.
std::size_t select_start(std::size_t n);

template <class S>
using PollOutput = typename std::decay_t<decltype(std::declval<S&>().poll())>::value_type;
template <class S>
using SourceOf = decltype(std::declval<S&>().source());

template <std::size_t I, class Result, class Tuple>
bool poll_at(Tuple& args, std::optional<Result>& out)
{
    if (auto r = std::get<I>(args).poll()) {
        out.emplace(std::in_place_index<I>, std::move(*r));
        return true;
    }
    return false;
}

template <class Result, class Tuple, std::size_t... I>
std::optional<Result> poll_from(std::size_t start, Tuple& args, std::index_sequence<I...>)
{
    using Fn = bool (*)(Tuple&, std::optional<Result>&);
    static constexpr Fn table[] = {&poll_at<I, Result, Tuple>...};
    constexpr std::size_t n = sizeof...(I);
    std::optional<Result> out;
    for (std::size_t k = 0; k < n; ++k) {
        if (table[(start + k) % n](args, out)) break;
    }
    return out;
}

// The readiness sources of one select, held for the length of its wait.
template <class... S>
class SourceSet {
public:
    explicit SourceSet(S&... s) : sources_(s.source()...)
    {
        fill(std::index_sequence_for<S...>{});
    }
    SourceSet(const SourceSet&) = delete;
    SourceSet& operator=(const SourceSet&) = delete;

    std::span<Source* const> list() const { return list_; }

private:
    template <std::size_t... I>
    void fill(std::index_sequence<I...>)
    {
        ((list_[I] = &std::get<I>(sources_)), ...);
    }
    std::tuple<SourceOf<S>...> sources_;
    std::array<Source*, sizeof...(S)> list_{};
};

} // namespace detail

template <class... S>
using SelectResult = std::variant<detail::PollOutput<S>...>;

// One look at every source, from a random start; nullopt when none has anything.
template <class... S>
std::optional<SelectResult<S...>> try_select(S&... s)
{
    static_assert(sizeof...(S) > 0);
    std::tuple<S&...> args(s...);
    return detail::poll_from<SelectResult<S...>>(detail::select_start(sizeof...(S)), args,
                                                 std::index_sequence_for<S...>{});
}

// Waits until one source has something, or until `until` (nullopt).
template <class... S>
std::optional<SelectResult<S...>> select_blocking_until(std::optional<Clock::time_point> until, S&... s)
{
    static_assert(sizeof...(S) > 0);
    std::tuple<S&...> args(s...);
    const std::size_t start = detail::select_start(sizeof...(S));
    detail::SourceSet<S...> set(s...);
    for (;;) {
        auto r = detail::poll_from<SelectResult<S...>>(start, args, std::index_sequence_for<S...>{});
        if (r) return r;
        if (!detail::block_any(set.list(), until)) {
            return detail::poll_from<SelectResult<S...>>(start, args, std::index_sequence_for<S...>{});
        }
    }
}

template <class... S>
SelectResult<S...> select_blocking(S&... s)
{
    return *select_blocking_until(std::nullopt, s...);
}

} // namespace dravel_async
