#pragma once

// Dravel's JSON engine: a strict parser, a node tree that keeps either the
// value-tree shape (members sorted and unique) or the buffered shape (text
// order, duplicates kept), the writers and the float text.

#include <cstdint>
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

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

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
    static Value string(std::string s);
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
    const std::string& as_string() const;
    std::string& as_string();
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
    Value& push_member(std::string key, Value v);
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
        std::string s_;
        Array a_;
        Object o_;
    };
};

struct Member {
    std::string key;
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
