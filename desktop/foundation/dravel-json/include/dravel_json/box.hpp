#pragma once

#include <memory>
#include <utility>

namespace dravel_json {

// A value kept in a heap cell of its own, with value semantics: copies are
// deep, comparison is by content. It breaks the size cycle of recursive types
// (a menu item that holds a command that holds a menu).
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&& o) noexcept = default;
    Box& operator=(const Box& o)
    {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&& o) noexcept = default;

    // A moved-from box is refilled on access so it never dereferences null.
    T& get()
    {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }
    const T& get() const { return *p_; }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

    friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

private:
    std::unique_ptr<T> p_;
};

} // namespace dravel_json
