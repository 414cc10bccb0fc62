#pragma once

// Dravel's JSON engine: a strict parser, a node tree that keeps either the
// value-tree shape (members sorted and unique) or the buffered shape (text
// order, duplicates kept), the writers and the float text.
//
// Storage. A tree built in code owns every string and container on the heap.
// A parsed tree lives in one document: its strings are views into one text
// buffer and its containers are laid out in an arena, all released at once
// with the root. Copying any part of a document gives an independent tree
// that owns its storage; so does moving a node out of a document. Changing a
// document's containers in place is allowed (the nodes written into it are
// released with the root), growing one first copies that container out.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_json {

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

// How a document reaches its reader.
//  Tree:     a value tree: object members sorted by name bytes, the last of a
//            repeated name wins.
//  Buffered: buffered values: members in text order, repeated names kept.
//  Text:     read straight from JSON text: shaped like Buffered, and reader
//            errors end with " at line L column C".
enum class Road : std::uint8_t { Tree, Buffered, Text };

const char* road_name(Road road);

class Value;
struct Member;

namespace detail {
class Parser;
// The document whose root holds `items` (see List): marks it as changed in
// place, or releases it.
void touch_document(const void* items) noexcept;
void release_document(const void* items) noexcept;
} // namespace detail

// A string of a value or a member name: owned bytes, or a view into the text
// buffer of the document it belongs to. It reads like a std::string_view and
// converts to std::string, so code written for either keeps working.
class String {
public:
    String() noexcept = default;
    // Only a literal converts by itself: with two-way conversions to and from
    // the standard strings, `c ? a.as_string() : std::string("x")` would not
    // know which way to go.
    String(const char* s) { copy_from(s); }
    explicit String(const std::string& s) { copy_from(s); }
    explicit String(std::string_view s) { copy_from(s); }
    String(const String& other) { copy_from(other.view()); }
    // A view into a document is copied: the new string may outlive it.
    String(String&& other) noexcept
    {
        if (other.owned()) {
            p_ = other.p_;
            n_ = other.n_;
            other.p_ = nullptr;
            other.n_ = 0;
        } else {
            copy_from(other.view());
        }
    }
    String& operator=(const String& other)
    {
        if (this != &other) {
            String tmp(other);
            swap(tmp);
        }
        return *this;
    }
    String& operator=(String&& other) noexcept
    {
        if (this != &other) {
            String tmp(std::move(other));
            swap(tmp);
        }
        return *this;
    }
    ~String()
    {
        if (owned()) ::operator delete(const_cast<char*>(p_));
    }

    const char* data() const noexcept { return p_; }
    std::size_t size() const noexcept { return n_ & ~kOwned; }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return p_; }
    const char* end() const noexcept { return p_ + size(); }
    char operator[](std::size_t i) const noexcept { return p_[i]; }
    std::string_view view() const noexcept { return {p_, size()}; }
    std::string str() const { return std::string(view()); }
    // The searches of std::string; substr copies, as it does there.
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = npos) const noexcept { return view().rfind(s, pos); }
    std::size_t rfind(char c, std::size_t pos = npos) const noexcept { return view().rfind(c, pos); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }
    std::string substr(std::size_t pos = 0, std::size_t n = npos) const { return std::string(view().substr(pos, n)); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    // One overload per kind of text, so that no comparison needs to choose
    // between two conversions.
    friend bool operator==(const String& a, const String& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const String& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const String& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const String& a, const std::string& b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const String& a, const char* b) noexcept
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& os, const String& s);

private:
    friend class detail::Parser;
    static constexpr std::size_t kOwned = std::size_t(1) << (sizeof(std::size_t) * 8 - 1);
    struct Borrow {};
    String(Borrow, const char* p, std::size_t n) noexcept : p_(p), n_(n) {}

    bool owned() const noexcept { return (n_ & kOwned) != 0; }
    void swap(String& o) noexcept
    {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
    }
    void copy_from(std::string_view s)
    {
        if (s.empty()) return;
        char* p = static_cast<char*>(::operator new(s.size()));
        std::memcpy(p, s.data(), s.size());
        p_ = p;
        n_ = s.size() | kOwned;
    }

    const char* p_ = nullptr;
    std::size_t n_ = 0;  // length; the top bit marks owned bytes
};

// The elements of an array or the members of an object: a compact vector
// that either owns its storage or lies in a document (see the top of this
// file). Elements are relocated as bytes: values hold no pointer to themselves.
template <class T>
class List {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    List() noexcept = default;
    explicit List(std::size_t n)
    {
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) new (p_ + i) T();
        size_ = static_cast<std::uint32_t>(n);
    }
    List(std::initializer_list<T> items)
    {
        reserve(items.size());
        for (const T& item : items) new (p_ + size_++) T(item);
    }
    List(const List& other) { copy_from(other); }
    List(List&& other) noexcept
    {
        if (other.cap_ == kBorrowed) {
            copy_from(other);
            return;
        }
        p_ = other.p_;
        size_ = other.size_;
        cap_ = other.cap_;
        other.p_ = nullptr;
        other.size_ = other.cap_ = 0;
    }
    List& operator=(const List& other)
    {
        if (this != &other) {
            List tmp(other);
            swap(tmp);
        }
        return *this;
    }
    List& operator=(List&& other) noexcept
    {
        if (this != &other) {
            List tmp(std::move(other));
            swap(tmp);
        }
        return *this;
    }
    ~List() { drop(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return cap_ >= kBorrowed ? size_ : cap_; }

    const T* data() const noexcept { return p_; }
    const T* begin() const noexcept { return p_; }
    const T* end() const noexcept { return p_ + size_; }
    const T& operator[](std::size_t i) const noexcept { return p_[i]; }
    const T& front() const noexcept { return p_[0]; }
    const T& back() const noexcept { return p_[size_ - 1]; }

    T* data() noexcept { return touch(); }
    T* begin() noexcept { return touch(); }
    T* end() noexcept { return touch() + size_; }
    T& operator[](std::size_t i) noexcept { return touch()[i]; }
    T& front() noexcept { return touch()[0]; }
    T& back() noexcept { return touch()[size_ - 1]; }

    void reserve(std::size_t n)
    {
        own();
        if (n > cap_) grow_to(n);
    }
    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    template <class... A>
    T& emplace_back(A&&... args)
    {
        own();
        if (size_ == cap_) {
            // Build first: the argument may be an element of this list.
            T item(std::forward<A>(args)...);
            grow_to(cap_ ? std::size_t(cap_) * 2 : 4);
            relocate_in(p_ + size_, item);
        } else {
            new (p_ + size_) T(std::forward<A>(args)...);
        }
        return p_[size_++];
    }
    void pop_back()
    {
        own();
        p_[--size_].~T();
    }
    void clear()
    {
        own();
        for (std::size_t i = 0; i < size_; ++i) p_[i].~T();
        size_ = 0;
    }
    void resize(std::size_t n)
    {
        own();
        if (n < size_) {
            for (std::size_t i = n; i < size_; ++i) p_[i].~T();
        } else {
            reserve(n);
            for (std::size_t i = size_; i < n; ++i) new (p_ + i) T();
        }
        size_ = static_cast<std::uint32_t>(n);
    }
    T* insert(const T* pos, T v)
    {
        const std::size_t at = static_cast<std::size_t>(pos - p_);
        own();
        if (size_ == cap_) grow_to(cap_ ? std::size_t(cap_) * 2 : 4);
        std::memmove(static_cast<void*>(p_ + at + 1), static_cast<const void*>(p_ + at), (size_ - at) * sizeof(T));
        relocate_in(p_ + at, v);
        ++size_;
        return p_ + at;
    }
    T* erase(const T* first, const T* last)
    {
        const std::size_t a = static_cast<std::size_t>(first - p_);
        const std::size_t b = static_cast<std::size_t>(last - p_);
        own();
        for (std::size_t i = a; i < b; ++i) p_[i].~T();
        std::memmove(static_cast<void*>(p_ + a), static_cast<const void*>(p_ + b), (size_ - b) * sizeof(T));
        size_ -= static_cast<std::uint32_t>(b - a);
        return p_ + a;
    }
    T* erase(const T* pos) { return erase(pos, pos + 1); }

    friend bool operator==(const List& a, const List& b)
    {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a.p_[i] == b.p_[i])) return false;
        return true;
    }

private:
    friend class detail::Parser;
    // cap_ values beyond any real capacity: storage in a document, either an
    // inner container or the root's (which also holds the document).
    static constexpr std::uint32_t kBorrowed = 0xFFFFFFFEu;
    static constexpr std::uint32_t kDocument = 0xFFFFFFFFu;
    static constexpr std::size_t kMaxSize = 0xFFFFFFF0u;

    T* touch() noexcept
    {
        if (cap_ == kDocument) detail::touch_document(p_);
        return p_;
    }
    void swap(List& o) noexcept
    {
        std::swap(p_, o.p_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }
    static void relocate_in(T* slot, T& item) noexcept
    {
        std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&item), sizeof(T));
        new (static_cast<void*>(&item)) T();  // the bytes moved; leave nothing to release
    }
    void copy_from(const List& other)
    {
        if (other.size_ == 0) return;
        p_ = static_cast<T*>(::operator new(other.size_ * sizeof(T)));
        cap_ = other.size_;
        for (; size_ < other.size_; ++size_) new (p_ + size_) T(other.p_[size_]);
    }
    // Storage in a document becomes storage of our own before it changes.
    void own()
    {
        if (cap_ < kBorrowed) return;
        List copy(*this);
        drop();
        swap(copy);
    }
    void grow_to(std::size_t n)
    {
        if (n > kMaxSize) throw std::length_error("JSON list too long");
        T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
        if (size_) std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(p_), size_ * sizeof(T));
        ::operator delete(p_);
        p_ = fresh;
        cap_ = static_cast<std::uint32_t>(n);
    }
    // Items in a document own nothing unless written there after parsing;
    // running their destructors releases exactly what was written.
    void drop() noexcept
    {
        if (cap_ == kDocument) {
            detail::release_document(p_);
        } else {
            for (std::size_t i = 0; i < size_; ++i) p_[i].~T();
            if (cap_ != kBorrowed) ::operator delete(p_);
        }
        p_ = nullptr;
        size_ = cap_ = 0;
    }

    T* p_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 0;
};

class Value {
public:
    using Array = List<Value>;
    using Object = List<Member>;

    Value() noexcept : kind_(Kind::Null) { u_ = 0; }
    Value(const Value& other);
    Value(Value&& other) noexcept : kind_(Kind::Null) { move_from(other); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept
    {
        if (kind_ < Kind::String) {  // nothing owned here, so other cannot live inside
            move_from(other);
            return *this;
        }
        return move_assign_owned(other);
    }
    ~Value()
    {
        if (kind_ >= Kind::String) destroy();
    }

    static Value null() { return Value(); }
    static Value boolean(bool b);
    static Value u64(std::uint64_t v);
    static Value i64(std::int64_t v);     // a non-negative v is held as U64, as the parser would
    static Value f64(double v);
    static Value string(std::string_view s);
    static Value array(Array items);
    static Value object(Object members);  // kept as given; use set() to keep it sorted
    // For members already sorted by name bytes with no name repeated.
    static Value sorted_object(Object members);
    static Value empty_array() { return array(Array{}); }
    static Value empty_object() { return object(Object{}); }

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::U64 || kind_ == Kind::I64 || kind_ == Kind::F64; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }
    // An object whose members are known to be sorted by name and unique.
    bool is_sorted_object() const { return kind_ == Kind::Object && sorted_; }

    // Accessors; calling one on the wrong kind is a programming error (asserted).
    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;            // any number, converted
    const String& as_string() const;
    const Array& array() const;
    Array& array();
    const Object& object() const;
    Object& object();

    // The first member of that name (linear on buffered objects, binary search
    // on sorted ones); nullptr when absent or when this is not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Sets a member keeping the object sorted and unique (value-tree shape).
    // Turns a null into an empty object first.
    Value& set(std::string_view key, Value v);
    // Appends a member as is (buffered shape). Turns a null into an object.
    Value& push_member(std::string_view key, Value v);
    // Appends an element. Turns a null into an empty array.
    Value& push(Value v);

    // Byte offset just past this value in the text it was parsed from (0 when
    // built in code). Readers on the text road turn it into a line and column.
    std::uint32_t end_offset() const { return end_; }
    void set_end_offset(std::uint32_t end) { end_ = end; }

    // Structural equality: numbers compare by kind and value (U64 3 != F64 3.0),
    // objects member by member in their stored order.
    friend bool operator==(const Value& a, const Value& b);

private:
    friend class detail::Parser;

    void destroy() noexcept;
    void copy_from(const Value& other);
    // Scalars are copied inline; owning kinds go out of line.
    void move_from(Value& other) noexcept
    {
        if (other.kind_ < Kind::String) {
            end_ = other.end_;
            sorted_ = other.sorted_;
            u_ = other.u_;
            kind_ = other.kind_;
            return;
        }
        move_owned_from(other);
    }
    void move_owned_from(Value& other) noexcept;
    Value& move_assign_owned(Value& other) noexcept;

    Kind kind_;
    // Objects: members are sorted by name bytes and unique (lets lookups
    // search and writers skip sorting).
    bool sorted_ = false;
    std::uint32_t end_ = 0;
    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double f_;
        String s_;
        Array a_;
        Object o_;
    };
};

struct Member {
    String key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

// Parses one JSON document. Syntax errors end with " at line L column C"
// (both from 1; column 0 for an empty text). Nesting deeper than
// max_depth() arrays/objects is an error.
dravel_error::Result<Value> parse(std::string_view text, Road road = Road::Tree);

constexpr int max_depth() { return 128; }

// Writes a value in the value-tree form: object members sorted by name bytes
// (a buffered object is sorted on the way out; repeated names are all written).
// Pretty output indents by two spaces and puts ": " after names.
std::string write(const Value& value, bool pretty = false);
void write_to(std::string& out, const Value& value, bool pretty = false);

// Writes text directly, in the order of the calls (declaration order for
// records). Commas, colons and indentation are placed by the writer.
class TextWriter {
public:
    explicit TextWriter(bool pretty = false) : pretty_(pretty) {}

    TextWriter& begin_object();
    TextWriter& end_object();
    TextWriter& begin_array();
    TextWriter& end_array();
    TextWriter& key(std::string_view name);
    TextWriter& string(std::string_view s);
    TextWriter& boolean(bool b);
    TextWriter& i64(std::int64_t v);
    TextWriter& u64(std::uint64_t v);
    TextWriter& f64(double v);          // float_text; non-finite as null
    TextWriter& null();
    TextWriter& value(const Value& v);  // a whole node, members in stored order
    // Appends already formed JSON text as one value.
    TextWriter& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void close(char c);

    std::string out_;
    bool pretty_;
    // One entry per open container: count of values written so far in it.
    std::vector<std::uint32_t> counts_;
    bool after_key_ = false;
};

// The system's float text: shortest text that reads back to the same value,
// ".0" after whole numbers, exponent form below 1e-5 and from 1e16 up (in
// magnitude), "null" for NaN and infinities.
std::string float_text(double v);
void append_float_text(std::string& out, double v);

// Appends s as a quoted JSON string (", \\ and control characters escaped;
// \b \f \n \r \t by letter, others as \u00XX).
void escape_string(std::string& out, std::string_view s);

} // namespace dravel_json
