#include "dravel_json/json.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>

#include "document.hpp"

namespace dravel_json {

const char* road_name(Road road)
{
    switch (road) {
    case Road::Tree: return "tree";
    case Road::Buffered: return "buffered";
    case Road::Text: return "text";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

// ---- documents ----------------------------------------------------------------

namespace detail {

Document* Document::create(std::size_t text_bytes)
{
    auto* doc = new Document;
    doc->text_ = text_bytes ? static_cast<char*>(std::malloc(text_bytes)) : nullptr;
    if (text_bytes && !doc->text_) {
        delete doc;
        throw std::bad_alloc();
    }
    // Node blocks grow to 64 KiB and stay there: the allocator hands out
    // blocks of that size from memory it already holds, where large ones
    // would be fresh pages, faulted in one by one, for every document.
    doc->next_block_ = 4096;
    return doc;
}

Document::~Document()
{
    for (void* b : blocks_) std::free(b);
    std::free(text_);
}

void* Document::allocate_slow(std::size_t bytes)
{
    std::size_t size = std::max(next_block_, bytes);
    next_block_ = std::min<std::size_t>(next_block_ * 2, std::size_t(1) << 16);
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    blocks_.push_back(block);
    cur_ = static_cast<char*>(block) + bytes;
    end_ = static_cast<char*>(block) + size;
    return block;
}

// The root's items are preceded by their document's header.
RootHeader* RootHeader::of(const void* items)
{
    return reinterpret_cast<RootHeader*>(const_cast<char*>(static_cast<const char*>(items)) - sizeof(RootHeader));
}

void release_document(const void* items) noexcept
{
    RootHeader* header = RootHeader::of(items);
    Document* doc = header->document;
    // Untouched, nothing in the document owns anything: its blocks are all.
    if (header->touched) {
        if (header->kind == Kind::Array) {
            auto* values = static_cast<Value*>(const_cast<void*>(items));
            for (std::uint32_t i = 0; i < header->count; ++i) values[i].~Value();
        } else {
            auto* members = static_cast<Member*>(const_cast<void*>(items));
            for (std::uint32_t i = 0; i < header->count; ++i) members[i].~Member();
        }
    }
    delete doc;
}

void touch_document(const void* items) noexcept { RootHeader::of(items)->touched = true; }

} // namespace detail

// ---- values -------------------------------------------------------------------

void Value::destroy() noexcept
{
    switch (kind_) {
    case Kind::String: s_.~String(); break;
    case Kind::Array: a_.~List(); break;
    case Kind::Object: o_.~List(); break;
    default: break;
    }
    kind_ = Kind::Null;
}

void Value::copy_from(const Value& other)
{
    end_ = other.end_;
    sorted_ = other.sorted_;
    switch (other.kind_) {
    case Kind::String: new (&s_) String(other.s_); break;
    case Kind::Array: new (&a_) Array(other.a_); break;
    case Kind::Object: new (&o_) Object(other.o_); break;
    default: u_ = other.u_; break;
    }
    kind_ = other.kind_;
}

void Value::move_owned_from(Value& other) noexcept
{
    end_ = other.end_;
    sorted_ = other.sorted_;
    switch (other.kind_) {
    case Kind::String: new (&s_) String(std::move(other.s_)); break;
    case Kind::Array: new (&a_) Array(std::move(other.a_)); break;
    case Kind::Object: new (&o_) Object(std::move(other.o_)); break;
    default: u_ = other.u_; break;
    }
    kind_ = other.kind_;
    other.destroy();
}

Value::Value(const Value& other) : kind_(Kind::Null) { copy_from(other); }

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        Value tmp(other);
        destroy();
        move_from(tmp);
    }
    return *this;
}

Value& Value::move_assign_owned(Value& other) noexcept
{
    if (this == &other) return *this;
    if (kind_ == Kind::Array || kind_ == Kind::Object) {
        // other may live inside this value (v = std::move(v.array()[0])).
        Value tmp(std::move(other));
        destroy();
        move_from(tmp);
    } else {
        destroy();
        move_from(other);
    }
    return *this;
}

Value Value::boolean(bool b)
{
    Value v;
    v.kind_ = Kind::Bool;
    v.b_ = b;
    return v;
}

Value Value::u64(std::uint64_t x)
{
    Value v;
    v.kind_ = Kind::U64;
    v.u_ = x;
    return v;
}

Value Value::i64(std::int64_t x)
{
    if (x >= 0) return u64(static_cast<std::uint64_t>(x));
    Value v;
    v.kind_ = Kind::I64;
    v.i_ = x;
    return v;
}

Value Value::f64(double x)
{
    Value v;
    v.kind_ = Kind::F64;
    v.f_ = x;
    return v;
}

Value Value::string(std::string_view s)
{
    Value v;
    new (&v.s_) String(s);
    v.kind_ = Kind::String;
    return v;
}

Value Value::array(Array items)
{
    Value v;
    new (&v.a_) Array(std::move(items));
    v.kind_ = Kind::Array;
    return v;
}

namespace {
bool sorted_unique(const Value::Object& o)
{
    for (std::size_t i = 1; i < o.size(); ++i)
        if (!(o[i - 1].key < o[i].key)) return false;
    return true;
}
} // namespace

Value Value::object(Object members)
{
    bool sorted = sorted_unique(members);
    Value v = sorted_object(std::move(members));
    v.sorted_ = sorted;
    return v;
}

Value Value::sorted_object(Object members)
{
    Value v;
    new (&v.o_) Object(std::move(members));
    v.kind_ = Kind::Object;
    v.sorted_ = true;
    return v;
}

bool Value::as_bool() const
{
    assert(kind_ == Kind::Bool);
    return b_;
}

std::uint64_t Value::as_u64() const
{
    assert(kind_ == Kind::U64 || (kind_ == Kind::I64 && i_ >= 0));
    return u_;
}

std::int64_t Value::as_i64() const
{
    assert(kind_ == Kind::I64 || (kind_ == Kind::U64 && u_ <= static_cast<std::uint64_t>(INT64_MAX)));
    return i_;
}

double Value::as_f64() const
{
    switch (kind_) {
    case Kind::U64: return static_cast<double>(u_);
    case Kind::I64: return static_cast<double>(i_);
    case Kind::F64: return f_;
    default: assert(false && "as_f64 on a non-number"); return 0.0;
    }
}

const String& Value::as_string() const
{
    assert(kind_ == Kind::String);
    return s_;
}

const Value::Array& Value::array() const
{
    assert(kind_ == Kind::Array);
    return a_;
}

Value::Array& Value::array()
{
    assert(kind_ == Kind::Array);
    return a_;
}

const Value::Object& Value::object() const
{
    assert(kind_ == Kind::Object);
    return o_;
}

Value::Object& Value::object()
{
    assert(kind_ == Kind::Object);
    return o_;
}

namespace {

const Member* find_member(const Value::Object& o, bool sorted, std::string_view key)
{
    // Small objects and unsorted (buffered) ones: a plain scan finds the first
    // occurrence, which is what buffered readers expect.
    if (o.size() <= 8 || !sorted) {
        for (const Member& m : o)
            if (m.key == key) return &m;
        return nullptr;
    }
    auto it = std::lower_bound(o.begin(), o.end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
    if (it != o.end() && it->key == key) return it;
    return nullptr;
}

} // namespace

const Value* Value::find(std::string_view key) const
{
    if (kind_ != Kind::Object) return nullptr;
    const Member* m = find_member(o_, sorted_, key);
    return m ? &m->value : nullptr;
}

Value* Value::find(std::string_view key)
{
    if (kind_ != Kind::Object) return nullptr;
    const Member* m = find_member(std::as_const(o_), sorted_, key);
    if (!m) return nullptr;
    // The caller may change the member: through the list's own door.
    return &o_[static_cast<std::size_t>(m - o_.data())].value;
}

Value& Value::set(std::string_view key, Value v)
{
    if (kind_ == Kind::Null) *this = empty_object();
    assert(kind_ == Kind::Object);
    if (!sorted_) {
        for (Member& m : o_)
            if (m.key == key) {
                m.value = std::move(v);
                return m.value;
            }
        o_.push_back(Member{String(key), std::move(v)});
        return o_.back().value;
    }
    auto it = std::lower_bound(std::as_const(o_).begin(), std::as_const(o_).end(), key,
                               [](const Member& m, std::string_view k) { return m.key < k; });
    const std::size_t at = static_cast<std::size_t>(it - o_.data());
    if (it != std::as_const(o_).end() && it->key == key) {
        o_[at].value = std::move(v);
        return o_[at].value;
    }
    return o_.insert(o_.data() + at, Member{String(key), std::move(v)})->value;
}

Value& Value::push_member(std::string_view key, Value v)
{
    if (kind_ == Kind::Null) *this = empty_object();
    assert(kind_ == Kind::Object);
    if (sorted_ && !o_.empty() && !(std::as_const(o_).back().key < key)) sorted_ = false;
    o_.push_back(Member{String(key), std::move(v)});
    return o_.back().value;
}

Value& Value::push(Value v)
{
    if (kind_ == Kind::Null) *this = empty_array();
    assert(kind_ == Kind::Array);
    a_.push_back(std::move(v));
    return a_.back();
}

bool operator==(const Value& a, const Value& b)
{
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.b_ == b.b_;
    case Kind::U64: return a.u_ == b.u_;
    case Kind::I64: return a.i_ == b.i_;
    case Kind::F64: return a.f_ == b.f_;
    case Kind::String: return a.s_ == b.s_;
    case Kind::Array: return a.a_ == b.a_;
    case Kind::Object: return a.o_ == b.o_;
    }
    return false;
}

} // namespace dravel_json
