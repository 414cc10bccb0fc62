"""The built-in emitter: C++ types, descriptors, equality, JSON readers and
writers for every road and form, debug text and the probe registration."""

from schema_model import Enum, Extern, Newtype, Record

V = "::dravel_json::Value"
CX = "::dravel_json::ReadCx"
TW = "::dravel_json::TextWriter"
CONTENT = "::dravel_json::Content"


def cstr(s):
    """A C++ string literal for s (UTF-8 bytes, escaped)."""
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def sorted_by_bytes(items, key):
    return sorted(items, key=lambda x: key(x).encode("utf-8"))


# Enums with at least this many variants hold their value boxed (one heap
# cell plus an index) instead of in a std::variant: with hundreds of
# alternatives, std::variant's copy, move and comparison machinery costs
# minutes of compile time and gigabytes of memory in every including file.
BOXED_MIN_VARIANTS = 64


def is_boxed(e):
    return not e.plain and len(e.variants) >= BOXED_MIN_VARIANTS


FIELD_KIND = {"required": "Required", "optional": "Optional", "defaulted": "Defaulted"}


class Gen:
    def __init__(self, unit, out):
        self.u = unit
        self.out = out
        self.ns = unit.namespace

    # ---- helpers ----

    def q(self, name):
        return self.u.qualified(name)

    def cpp(self, t):
        return self.u.cpp_type(t)

    def is_record(self, t):
        return t is not None and t.kind == "named" and isinstance(self.u.lookup(t.name), Record)

    def default_init(self, f):
        t = f.type
        if f.has_default and f.default is not None:
            kind, val = f.default
            if kind == "number":
                if t.kind == "prim" and t.name in ("f32", "f64"):
                    text = val if any(c in val for c in ".eE") else val + ".0"
                    return f" = {text}{'f' if t.name == 'f32' else ''}"
                if t.name == "usize":
                    return f"{{{val}u}}"
                return f" = {val}"
            if kind == "string":
                return f"{{{cstr(val)}}}"
            if kind == "bool":
                return " = true" if val else " = false"
        return "{}"

    def field_decls(self, fields, indent):
        return "".join(f"{indent}{self.cpp(f.type)} {f.cpp_name}{self.default_init(f)};\n" for f in fields)

    def record_desc(self, qual_fn, name, type_text, fields, patch):
        items = ", ".join(f"{{{cstr(f.name)}, ::dravel_json::FieldKind::{FIELD_KIND[f.kind]}}}" for f in fields)
        return (f"const ::dravel_json::RecordDesc& {qual_fn}()\n{{\n"
                f"    static const ::dravel_json::RecordDesc d({cstr(name)}, {cstr(type_text)}, {{{items}}}, "
                f"{'true' if patch else 'false'});\n    return d;\n}}\n\n")

    def read_fields_lambda(self, fields, target, indent):
        """The field callback of read_record for `fields` of object `target`."""
        lines = [f"[&](std::size_t i, const {V}& fv) -> bool {{\n", f"{indent}    switch (i) {{\n"]
        for i, f in enumerate(fields):
            lines.append(f"{indent}    case {i}: return read_json(fv, cx, {target}.{f.cpp_name});\n")
        lines.append(f"{indent}    default: return true;\n{indent}    }}\n{indent}}}")
        return "".join(lines)

    def tree_members(self, fields, src, patch, extra=None):
        """Statements that append members (sorted by name) to Object m."""
        items = [(f.name, f, None) for f in fields]
        if extra:
            items.append(extra)
        out = []
        for name, f, tag_value in sorted_by_bytes(items, lambda x: x[0]):
            if f is None:  # the tag member
                out.append(f"    m.push_back({{{cstr(name)}, {V}::string({cstr(tag_value)})}});\n")
                continue
            put = (f"m.push_back({{{cstr(name)}, {V}()}});\n"
                   f"        write_json(m.back().value, {self.member_value(f, src, patch)});\n")
            cond = self.patch_condition(f, src) if patch else None
            if cond:
                out.append(f"    if ({cond}) {{\n        {put}    }}\n")
            else:
                out.append("    " + put.replace("\n        ", "\n    "))
        return "".join(out)

    def text_members(self, fields, src, patch):
        out = []
        for f in fields:
            put = f"w.key({cstr(f.name)});\n        write_json(w, {self.member_value(f, src, patch)});\n"
            cond = self.patch_condition(f, src) if patch else None
            if cond:
                out.append(f"    if ({cond}) {{\n        {put}    }}\n")
            else:
                out.append("    " + put.replace("\n        ", "\n    "))
        return "".join(out)

    @staticmethod
    def patch_condition(f, src):
        # Patch members are written only when set: an optional when engaged,
        # an operation when not empty.
        if f.type.kind == "optional":
            return f"{src}.{f.cpp_name}.has_value()"
        if f.type.kind in ("list", "idmap", "strmap"):
            return f"!{src}.{f.cpp_name}.empty()"
        return None

    @staticmethod
    def member_value(f, src, patch):
        if patch and f.type.kind == "optional":
            return f"*{src}.{f.cpp_name}"
        return f"{src}.{f.cpp_name}"

    def debug_fields(self, label, fields, src):
        if not fields:
            return f"    out += {cstr(label)};\n"
        parts = [f"    out += {cstr(label + ' { ')};\n"]
        for i, f in enumerate(fields):
            sep = ", " if i else ""
            parts.append(f"    out += {cstr(sep + f.name + ': ')};\n    debug_text(out, {src}.{f.cpp_name});\n")
        parts.append('    out += " }";\n')
        return "".join(parts)

    def eq_fields(self, fields):
        if not fields:
            return "    return true;\n"
        return "    return " + "\n        && ".join(f"a.{f.cpp_name} == b.{f.cpp_name}" for f in fields) + ";\n"

    # ---- declarations ----

    def header(self):
        u = self.u
        h = [f"// Generated by tools/schema-gen for the {u.name} schema. Do not edit.\n#pragma once\n\n"]
        for inc in ["cstdint", "map", "optional", "string", "utility", "variant", "vector"]:
            h.append(f"#include <{inc}>\n")
        h.append("\n#include <dravel_json/box.hpp>\n#include <dravel_json/codec.hpp>\n#include <dravel_json/describe.hpp>\n#include <dravel_json/probe.hpp>\n")
        for e in u.externs():
            h.append(f"#include <{e.header}>\n")
        for inc in self.out.includes:
            h.append(f"#include <{inc}>\n")
        h.append(f"\nnamespace {self.ns} {{\n\nusing ::dravel_json::read_json;\nusing ::dravel_json::write_json;\n"
                 "using ::dravel_json::debug_text;\n\n")
        for d in u.types:
            if isinstance(d, Enum) and d.plain:
                h.append(f"enum class {d.name} : std::uint8_t;\n")
            else:
                h.append(f"struct {d.name};\n")
        h.append("\n")
        for d in u.definition_order:
            if isinstance(d, Record):
                h.append(f"struct {d.name} {{\n{self.field_decls(d.fields, '    ')}"
                         "    static const ::dravel_json::RecordDesc& descriptor();\n};\n\n")
            elif isinstance(d, Newtype):
                h.append(f"struct {d.name} {{\n    {self.cpp(d.inner)} value{{}};\n}};\n\n")
            elif isinstance(d, Enum):
                h.append(self.enum_decl(d))
        h.append("// Functions, found by argument-dependent lookup.\n")
        for d in u.types:
            h.append(self.function_decls(d))
        h.append(f"void register_{u.name}_probe_types(::dravel_json::ProbeRegistry& registry);\n\n")
        h.append(f"}} // namespace {self.ns}\n")
        return "".join(h)

    def enum_decl(self, e):
        if e.plain:
            names = ", ".join(v.name for v in e.variants)
            return (f"enum class {e.name} : std::uint8_t {{ {names} }};\n"
                    f"const ::dravel_json::EnumDesc& descriptor({e.name});\n\n")
        # Variant structs live at namespace scope (a nested struct with
        # member initializers is not default-constructible inside its
        # enclosing class) and are named inside the enum by aliases.
        pre, h = [], [f"struct {e.name} {{\n"]
        alts = []
        for v in e.variants:
            if v.kind == "wrap" and not v.cpp_struct:
                alts.append(self.q(v.wrapped.name))
                continue
            alts.append(v.cpp_struct)
            outer = f"{e.name}_{v.cpp_struct}"
            if v.kind == "unit":
                pre.append(f"struct {outer} {{}};\n")
            elif v.kind == "struct":
                pre.append(f"struct {outer} {{\n{self.field_decls(v.fields, '    ')}"
                           "    static const ::dravel_json::RecordDesc& descriptor();\n};\n")
            else:
                pre.append(f"struct {outer} {{\n    {self.cpp(v.wrapped)} value{{}};\n}};\n")
            h.append(f"    using {v.cpp_struct} = {outer};\n")
        h = pre + h
        if is_boxed(e):
            return "".join(h) + self.boxed_decl(e, alts)
        h.append(f"    using Variant = std::variant<{', '.join(alts)}>;\n    Variant value;\n\n")
        # Converting constructors are defined in the generated sources: inline,
        # each would make every includer instantiate the variant's machinery.
        h.append(f"    {e.name}() = default;\n")
        for a in alts:
            h.append(f"    {e.name}({a} v);\n")
        h.append("    std::size_t index() const { return value.index(); }\n"
                 "    static const ::dravel_json::EnumDesc& descriptor();\n};\n\n")
        return "".join(h)

    def boxed_decl(self, e, alts):
        n = e.name
        h = [f"\n    // Holds the first variant, as a default-constructed variant would.\n"
             f"    {n}();\n    {n}(const {n}& other);\n    {n}({n}&& other) noexcept;\n"
             f"    {n}& operator=(const {n}& other);\n    {n}& operator=({n}&& other) noexcept;\n    ~{n}();\n"]
        for a in alts:
            h.append(f"    {n}({a} v);\n")
        h.append(
            "\n    // The variant's index; ::dravel_json::kNoVariant once moved from.\n"
            "    std::size_t index() const { return index_; }\n"
            "    template <class T>\n"
            "    static constexpr std::size_t index_of() { return variant_index(static_cast<const T*>(nullptr)); }\n"
            "    template <class T>\n"
            "    bool holds() const { return index_ == index_of<T>(); }\n"
            "    template <class T>\n"
            "    T* get_if() { return holds<T>() ? static_cast<T*>(box_) : nullptr; }\n"
            "    template <class T>\n"
            "    const T* get_if() const { return holds<T>() ? static_cast<const T*>(box_) : nullptr; }\n"
            "    template <class T>\n"
            "    T& emplace()\n    {\n        T* p = new T();\n        reset(index_of<T>(), p);\n        return *p;\n    }\n"
            f"    friend bool operator==(const {n}& a, const {n}& b);\n"
            "    static const ::dravel_json::EnumDesc& descriptor();\n\n"
            "private:\n")
        for i, a in enumerate(alts):
            h.append(f"    static constexpr std::size_t variant_index(const {a}*) {{ return {i}; }}\n")
        h.append("    void reset(std::size_t index, void* box) noexcept;\n\n"
                 "    std::size_t index_ = ::dravel_json::kNoVariant;\n    void* box_ = nullptr;\n};\n\n")
        return "".join(h)

    def boxed_defs(self, e):
        n = e.name
        alts = [self.alt_type(e, v) for v in e.variants]
        s = [f"namespace {{\nconstexpr const ::dravel_json::BoxOps* {n}_ops[] = {{\n"]
        s.extend(f"    &::dravel_json::box_ops<{a}>,\n" for a in alts)
        s.append("};\n}\n\n")
        s.append(f"{n}::{n}() : index_(0), box_(new {alts[0]}()) {{}}\n\n"
                 f"{n}::{n}(const {n}& other)\n    : index_(other.index_), "
                 f"box_(other.box_ ? {n}_ops[other.index_]->clone(other.box_) : nullptr)\n{{\n}}\n\n"
                 f"{n}::{n}({n}&& other) noexcept : index_(other.index_), box_(other.box_)\n{{\n"
                 f"    other.index_ = ::dravel_json::kNoVariant;\n    other.box_ = nullptr;\n}}\n\n"
                 f"{n}& {n}::operator=(const {n}& other)\n{{\n"
                 f"    if (this != &other) *this = {n}(other);\n    return *this;\n}}\n\n"
                 f"{n}& {n}::operator=({n}&& other) noexcept\n{{\n"
                 f"    if (this != &other) {{\n        reset(other.index_, other.box_);\n"
                 f"        other.index_ = ::dravel_json::kNoVariant;\n        other.box_ = nullptr;\n    }}\n"
                 f"    return *this;\n}}\n\n"
                 f"{n}::~{n}() {{ reset(::dravel_json::kNoVariant, nullptr); }}\n\n"
                 f"void {n}::reset(std::size_t index, void* box) noexcept\n{{\n"
                 f"    if (box_) {n}_ops[index_]->destroy(box_);\n    index_ = index;\n    box_ = box;\n}}\n\n"
                 f"bool operator==(const {n}& a, const {n}& b)\n{{\n"
                 f"    if (a.index_ != b.index_) return false;\n"
                 f"    if (!a.box_ || !b.box_) return a.box_ == b.box_;\n"
                 f"    return {n}_ops[a.index_]->equal(a.box_, b.box_);\n}}\n\n")
        for i, a in enumerate(alts):
            s.append(f"{n}::{n}({a} v) : index_({i}), box_(new {a}(std::move(v))) {{}}\n")
        s.append("\n")
        return "".join(s)

    def alt_type(self, e, v):
        """The C++ type of variant v, as named outside the enum."""
        if v.kind == "wrap" and not v.cpp_struct:
            return self.q(v.wrapped.name)
        return f"{e.name}::{v.cpp_struct}"

    def function_decls(self, d):
        n = d.name
        h = []
        if not (isinstance(d, Enum) and d.plain):
            h.append(f"bool operator==(const {n}& a, const {n}& b);\n")
        if isinstance(d, Enum) and not d.plain:
            for v in d.variants:
                if v.cpp_struct:
                    h.append(f"bool operator==(const {n}::{v.cpp_struct}& a, const {n}::{v.cpp_struct}& b);\n")
        h.append(f"bool read_json(const {V}& v, {CX}& cx, {n}& out);\n")
        h.append(f"void write_json({V}& out, const {n}& v);\n")
        h.append(f"void write_json({TW}& w, const {n}& v);\n")
        h.append(f"void debug_text(std::string& out, const {n}& v);\n")
        if isinstance(d, Record):
            h.append(f"bool read_content(const {CONTENT}& c, {CX}& cx, {n}& out);\n")
            h.append(f"void write_members({V}::Object& m, const {n}& v);\n")
            h.append(f"void write_members({TW}& w, const {n}& v);\n")
        return "".join(h) + "\n"

    # ---- definitions ----

    def record_defs(self, r):
        n = r.name
        nf = len(r.fields)
        s = [self.record_desc(f"{n}::descriptor", n, f"struct {n}", r.fields, r.patch)]
        s.append(f"bool operator==(const {n}& a, const {n}& b)\n{{\n{self.eq_fields(r.fields)}}}\n\n")
        s.append(f"bool read_content(const {CONTENT}& c, {CX}& cx, {n}& out)\n{{\n"
                 f"    bool seen[{max(nf, 1)}] = {{}};\n"
                 f"    return ::dravel_json::read_record(c, cx, {n}::descriptor(), seen,\n        "
                 f"{self.read_fields_lambda(r.fields, 'out', '        ')});\n}}\n\n")
        s.append(f"bool read_json(const {V}& v, {CX}& cx, {n}& out)\n{{\n"
                 f"    return read_content({CONTENT}{{&v}}, cx, out);\n}}\n\n")
        s.append(f"void write_members({V}::Object& m, const {n}& v)\n{{\n"
                 f"{self.tree_members(r.fields, 'v', r.patch)}}}\n\n")
        s.append(f"void write_json({V}& out, const {n}& v)\n{{\n    {V}::Object m;\n    m.reserve({nf});\n"
                 f"    write_members(m, v);\n    out = {V}::sorted_object(std::move(m));\n}}\n\n")
        s.append(f"void write_members({TW}& w, const {n}& v)\n{{\n{self.text_members(r.fields, 'v', r.patch)}}}\n\n")
        s.append(f"void write_json({TW}& w, const {n}& v)\n{{\n    w.begin_object();\n    write_members(w, v);\n"
                 f"    w.end_object();\n}}\n\n")
        s.append(f"void debug_text(std::string& out, const {n}& v)\n{{\n{self.debug_fields(n, r.fields, 'v')}}}\n\n")
        return "".join(s)

    def newtype_defs(self, d):
        n = d.name
        return (f"bool operator==(const {n}& a, const {n}& b) {{ return a.value == b.value; }}\n\n"
                f"bool read_json(const {V}& v, {CX}& cx, {n}& out) {{ return read_json(v, cx, out.value); }}\n\n"
                f"void write_json({V}& out, const {n}& v) {{ write_json(out, v.value); }}\n\n"
                f"void write_json({TW}& w, const {n}& v) {{ write_json(w, v.value); }}\n\n"
                f"void debug_text(std::string& out, const {n}& v)\n{{\n    out += {cstr(n + '(')};\n"
                f"    debug_text(out, v.value);\n    out += ')';\n}}\n\n")

    def enum_desc(self, e, fn):
        kinds = {"unit": "Unit", "struct": "Struct", "wrap": "Wrap"}
        items = ", ".join(f"{{{cstr(v.name)}, {cstr(v.json_name)}, ::dravel_json::VariantKind::{kinds[v.kind]}}}"
                          for v in e.variants)
        style = "Internal" if e.style == "internal" else "External"
        return (f"const ::dravel_json::EnumDesc& {fn}\n{{\n"
                f"    static const ::dravel_json::EnumDesc d({cstr(e.name)}, ::dravel_json::TagStyle::{style}, "
                f"{cstr(e.tag)}, {{{items}}});\n    return d;\n}}\n\n")

    def enum_defs(self, e):
        n = e.name
        s = []
        desc_call = f"descriptor({n}{{}})" if e.plain else f"{n}::descriptor()"
        s.append(self.enum_desc(e, f"descriptor({n})" if e.plain else f"{n}::descriptor()"))
        if not e.plain:
            for v in e.variants:
                if v.kind == "struct":
                    s.append(self.record_desc(f"{n}::{v.cpp_struct}::descriptor", f"{n}::{v.name}",
                                              f"struct variant {n}::{v.name}", v.fields, False))
                if v.cpp_struct:
                    body = (self.eq_fields(v.fields) if v.kind == "struct"
                            else "    return a.value == b.value;\n" if v.kind == "wrap" else "    return true;\n")
                    s.append(f"bool operator==(const {n}::{v.cpp_struct}& a, const {n}::{v.cpp_struct}& b)\n"
                             f"{{\n{body}}}\n\n")
            if is_boxed(e):
                s.append(self.boxed_defs(e))
                return ["".join(s), self.enum_read(e, desc_call), self.enum_write_tree(e),
                        self.enum_write_text(e), self.enum_debug(e)]
            s.append(f"bool operator==(const {n}& a, const {n}& b) {{ return a.value == b.value; }}\n\n")
            for i, v in enumerate(e.variants):
                alt = self.q(v.wrapped.name) if (v.kind == "wrap" and not v.cpp_struct) else f"{n}::{v.cpp_struct}"
                s.append(f"{n}::{n}({alt} v) : value(std::in_place_index<{i}>, std::move(v)) {{}}\n")
            s.append("\n")
        # Separate pieces so that a large enum spreads over the split sources.
        return ["".join(s), self.enum_read(e, desc_call), self.enum_write_tree(e), self.enum_write_text(e),
                self.enum_debug(e)]

    def enum_read(self, e, desc_call):
        n = e.name
        internal = e.style == "internal"
        if internal:
            head = (f"bool read_json(const {V}& v, {CX}& cx, {n}& out)\n{{\n"
                    f"    return ::dravel_json::read_internal(v, cx, {desc_call},\n"
                    f"        [&](std::size_t i, const {CONTENT}& rest) -> bool {{\n            switch (i) {{\n")
        else:
            head = (f"bool read_json(const {V}& v, {CX}& cx, {n}& out)\n{{\n"
                    f"    return ::dravel_json::read_external(v, cx, {desc_call},\n"
                    f"        [&](std::size_t i, const {V}* p) -> bool {{\n            switch (i) {{\n")
        cases = []
        for i, var in enumerate(e.variants):
            ind = "                "
            if e.plain:
                tail = "return ::dravel_json::read_unit_rest(rest, cx);" if internal else "return true;"
                cases.append(f"            case {i}:\n{ind}out = {n}::{var.name};\n{ind}{tail}\n")
                continue
            if var.kind == "unit":
                tail = "return ::dravel_json::read_unit_rest(rest, cx);" if internal else "return true;"
                cases.append(f"            case {i}:\n{ind}{self.emplace(e, i)};\n{ind}{tail}\n")
            elif var.kind == "struct":
                src = "rest" if internal else f"{CONTENT}{{p}}"
                cases.append(f"            case {i}: {{\n{ind}auto& x = {self.emplace(e, i)};\n"
                             f"{ind}bool seen[{max(len(var.fields), 1)}] = {{}};\n"
                             f"{ind}return ::dravel_json::read_record({src}, cx, {n}::{var.cpp_struct}::descriptor(), seen,\n"
                             f"{ind}    {self.read_fields_lambda(var.fields, 'x', ind + '    ')});\n"
                             f"            }}\n")
            else:
                target = "x" if not var.cpp_struct else "x.value"
                if internal:
                    call = f"return read_content(rest, cx, {target});"
                else:
                    call = f"return read_json(*p, cx, {target});"
                cases.append(f"            case {i}: {{\n{ind}auto& x = {self.emplace(e, i)};\n{ind}{call}\n"
                             f"            }}\n")
        return head + "".join(cases) + ("            default: return false;\n            }\n        });\n}\n\n")

    def emplace(self, e, i):
        if is_boxed(e):
            return f"out.emplace<{self.alt_type(e, e.variants[i])}>()"
        return f"out.value.emplace<{i}>()"

    def enum_switch(self, e, bodies, const_ref=True):
        """A switch over the variant held by v; bodies[i] is the code for variant i."""
        n = e.name
        s = ["    switch (" + (f"v" if e.plain else "v.index()") + ") {\n"]
        for i, var in enumerate(e.variants):
            label = f"{n}::{var.name}" if e.plain else str(i)
            if e.plain:
                ref = ""
            elif is_boxed(e):
                ref = f"        const auto& x = *v.get_if<{self.alt_type(e, var)}>();\n        (void)x;\n"
            else:
                ref = f"        const auto& x = std::get<{i}>(v.value);\n        (void)x;\n"
            s.append(f"    case {label}: {{\n{ref}{bodies[i]}        break;\n    }}\n")
        s.append("    default: break;\n    }\n")
        return "".join(s)

    def enum_write_tree(self, e):
        n = e.name
        bodies = []
        for var in e.variants:
            j = cstr(var.json_name)
            if e.style == "internal":
                if var.kind == "unit":
                    bodies.append(f"        out = {V}::object({V}::Object{{}});\n"
                                  f"        out.push_member({cstr(e.tag)}, {V}::string({j}));\n")
                elif var.kind == "struct":
                    members = self.tree_members(var.fields, "x", False, extra=(e.tag, None, var.json_name))
                    members = members.replace("\n    ", "\n        ")
                    bodies.append(f"        {V}::Object m;\n        m.reserve({len(var.fields) + 1});\n"
                                  f"    {members}"
                                  f"        out = {V}::sorted_object(std::move(m));\n")
                else:
                    bodies.append(f"        write_json(out, x);\n        out.set({cstr(e.tag)}, {V}::string({j}));\n")
            else:
                if var.kind == "unit":
                    bodies.append(f"        out = {V}::string({j});\n")
                else:
                    if var.kind == "struct":
                        members = self.tree_members(var.fields, "x", False).replace("\n    ", "\n        ")
                        inner = (f"        {V}::Object m;\n    {members}"
                                 f"        {V} inner = {V}::sorted_object(std::move(m));\n")
                    else:
                        src = "x" if not var.cpp_struct else "x.value"
                        inner = f"        {V} inner;\n        write_json(inner, {src});\n"
                    bodies.append(f"{inner}        out = {V}::object({V}::Object{{}});\n"
                                  f"        out.push_member({j}, std::move(inner));\n")
        return f"void write_json({V}& out, const {n}& v)\n{{\n{self.enum_switch(e, bodies)}}}\n\n"

    def enum_write_text(self, e):
        n = e.name
        bodies = []
        for var in e.variants:
            j = cstr(var.json_name)
            if e.style == "internal":
                b = f"        w.begin_object();\n        w.key({cstr(e.tag)});\n        w.string({j});\n"
                if var.kind == "struct":
                    b += self.text_members(var.fields, "x", False).replace("    ", "        ", 1).replace("\n    ", "\n        ")
                elif var.kind == "wrap":
                    b += "        write_members(w, x);\n"
                bodies.append(b + "        w.end_object();\n")
            else:
                if var.kind == "unit":
                    bodies.append(f"        w.string({j});\n")
                elif var.kind == "struct":
                    fields = self.text_members(var.fields, "x", False).replace("    ", "        ", 1).replace("\n    ", "\n        ")
                    bodies.append(f"        w.begin_object();\n        w.key({j});\n        w.begin_object();\n"
                                  f"{fields}        w.end_object();\n        w.end_object();\n")
                else:
                    src = "x" if not var.cpp_struct else "x.value"
                    bodies.append(f"        w.begin_object();\n        w.key({j});\n        write_json(w, {src});\n"
                                  f"        w.end_object();\n")
        return f"void write_json({TW}& w, const {n}& v)\n{{\n{self.enum_switch(e, bodies)}}}\n\n"

    def enum_debug(self, e):
        n = e.name
        bodies = []
        for var in e.variants:
            if var.kind == "unit":
                bodies.append(f"        out += {cstr(var.name)};\n")
            elif var.kind == "struct":
                bodies.append(self.debug_fields(var.name, var.fields, "x").replace("    ", "        ", 1)
                              .replace("\n    ", "\n        "))
            else:
                src = "x" if not var.cpp_struct else "x.value"
                bodies.append(f"        out += {cstr(var.name + '(')};\n        debug_text(out, {src});\n"
                              f"        out += ')';\n")
        return f"void debug_text(std::string& out, const {n}& v)\n{{\n{self.enum_switch(e, bodies)}}}\n\n"

    def probe_source(self, header_include):
        u = self.u
        lines = [f"// Generated by tools/schema-gen. Do not edit.\n#include <{header_include}>\n\n"
                 f"namespace {self.ns} {{\n\nvoid register_{u.name}_probe_types(::dravel_json::ProbeRegistry& registry)\n{{\n"]
        for d in u.types:
            lines.append(f"    ::dravel_json::add_probe_type<{self.q(d.name)}>(registry, {cstr(d.name)}, "
                         f"{cstr(self.ns + '::' + d.name)});\n")
        lines.append(f"}}\n\n}} // namespace {self.ns}\n")
        return "".join(lines)


def emit(unit, out):
    g = Gen(unit, out)
    for d in unit.types:
        if isinstance(d, Record):
            out.source(g.record_defs(d), weight=2 + len(d.fields))
        elif isinstance(d, Newtype):
            out.source(g.newtype_defs(d), weight=1)
        elif isinstance(d, Enum):
            weight = 1 + sum(1 + len(v.fields) for v in d.variants) // 2
            for piece in g.enum_defs(d):
                out.source(piece, weight=weight)
    out.header_text = g.header
    out.probe_text = g.probe_source
