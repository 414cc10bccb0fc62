#pragma once

#include <cstddef>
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

// How a boxed enum copies, compares and frees the variant it holds. Enums with
// hundreds of variants keep their value as an index and a heap cell driven by
// a table of these, so that copying one does not instantiate code for every
// variant in each file that does it.
struct BoxOps {
    void (*destroy)(void*) noexcept;
    void* (*clone)(const void*);
    bool (*equal)(const void*, const void*);
};

template <class T>
inline constexpr BoxOps box_ops{
    [](void* p) noexcept { delete static_cast<T*>(p); },
    [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); },
    [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); },
};

// The index of a boxed enum that holds nothing (it was moved from).
inline constexpr std::size_t kNoVariant = static_cast<std::size_t>(-1);

} // namespace dravel_json
