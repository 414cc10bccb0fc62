"""Reads schema files into a schema_model.Unit and checks it."""

import re

from schema_model import (CONSTRUCTORS, FLOATS, INTEGERS, PRIMITIVES, Entity, Enum, Extern, Field, Newtype,
                          Record, SchemaError, TypeRef, Unit, Variant)

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
}

# Names the generated structs use for themselves.
RESERVED_MEMBERS = {"descriptor"}

TOKEN = re.compile(r"""
    (?P<ws>[ \t\r]+)
  | (?P<nl>\n)
  | (?P<comment>\#[^\n]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<number>-?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][+-]?\d+)?)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<punct>[{}()<>,:=\[\]])
""", re.VERBOSE)


class Tok:
    __slots__ = ("kind", "text", "where")

    def __init__(self, kind, text, where):
        self.kind, self.text, self.where = kind, text, where


def tokenize(text, path):
    out = []
    line = 1
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SchemaError(f"{path}:{line}", f"unexpected character {text[pos]!r}")
        kind = m.lastgroup
        val = m.group()
        if kind == "nl":
            line += 1
        elif kind not in ("ws", "comment"):
            if kind == "string":
                val = re.sub(r"\\(.)", r"\1", val[1:-1])
            out.append(Tok(kind, val, f"{path}:{line}"))
        pos = m.end()
    out.append(Tok("eof", "", f"{path}:{line}"))
    return out


class Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0

    @property
    def cur(self):
        return self.t[self.i]

    def next(self):
        tok = self.t[self.i]
        self.i += 1
        return tok

    def at(self, text, kind=None):
        tok = self.cur
        return tok.text == text and tok.kind in ((kind,) if kind else ("name", "punct"))

    def expect(self, text):
        tok = self.next()
        if tok.text != text or tok.kind not in ("name", "punct"):
            raise SchemaError(tok.where, f"expected {text!r}, found {tok.text or 'end of file'!r}")
        return tok

    def name(self, what="a name"):
        tok = self.next()
        if tok.kind != "name" or "::" in tok.text:
            raise SchemaError(tok.where, f"expected {what}, found {tok.text or 'end of file'!r}")
        return tok

    def string(self, what="a string"):
        tok = self.next()
        if tok.kind != "string":
            raise SchemaError(tok.where, f"expected {what}, found {tok.text or 'end of file'!r}")
        return tok

    def skip_commas(self):
        while self.at(","):
            self.next()

    # ---- grammar ----

    def type_ref(self):
        tok = self.next()
        if tok.kind != "name":
            raise SchemaError(tok.where, f"expected a type, found {tok.text or 'end of file'!r}")
        if tok.text in CONSTRUCTORS:
            self.expect("<")
            args = [self.type_ref()]
            while self.at(","):
                self.next()
                args.append(self.type_ref())
            self.expect(">")
            if len(args) != CONSTRUCTORS[tok.text]:
                raise SchemaError(tok.where, f"{tok.text} takes {CONSTRUCTORS[tok.text]} type argument(s)")
            return TypeRef(tok.text, args=args, where=tok.where)
        if tok.text in PRIMITIVES:
            return TypeRef("prim", tok.text, where=tok.where)
        return TypeRef("named", tok.text, where=tok.where)

    def literal(self):
        tok = self.next()
        if tok.kind == "number":
            return ("number", tok.text)
        if tok.kind == "string":
            return ("string", tok.text)
        if tok.kind == "name" and tok.text in ("true", "false"):
            return ("bool", tok.text == "true")
        if tok.kind == "name" and tok.text == "none":
            return ("none", None)
        if tok.text == "[":
            self.expect("]")
            return ("list", None)
        if tok.text == "{":
            self.expect("}")
            return ("map", None)
        raise SchemaError(tok.where, f"expected a default value, found {tok.text!r}")

    def fields(self):
        self.expect("{")
        out = []
        self.skip_commas()
        while not self.at("}"):
            tok = self.name("a field name")
            json_name = tok.text
            cpp_name = tok.text
            if self.at("as"):
                self.next()
                json_name = self.string("a JSON name").text
            self.expect(":")
            t = self.type_ref()
            f = Field(json_name, cpp_name, t, where=tok.where)
            if self.at("="):
                self.next()
                f.default = self.literal()
                f.has_default = True
            out.append(f)
            self.skip_commas()
        self.expect("}")
        return out

    def variants(self):
        self.expect("{")
        out = []
        self.skip_commas()
        while not self.at("}"):
            tok = self.name("a variant name")
            json_name = tok.text
            explicit = False
            if self.at("as"):
                self.next()
                json_name = self.string("a JSON name").text
                explicit = True
            v = Variant(tok.text, json_name, "unit", where=tok.where)
            v.explicit_json = explicit
            if self.at("{"):
                v.kind = "struct"
                v.fields = self.fields()
            elif self.at("("):
                self.next()
                v.kind = "wrap"
                v.wrapped = self.type_ref()
                self.expect(")")
            out.append(v)
            self.skip_commas()
        self.expect("}")
        return out

    def declarations(self, unit):
        while self.cur.kind != "eof":
            tok = self.next()
            kw = tok.text
            if tok.kind != "name":
                raise SchemaError(tok.where, f"expected a declaration, found {kw!r}")
            if kw == "record":
                name = self.name("a record name")
                unit.decls.append(Record(name.text, self.fields(), where=name.where))
            elif kw == "patch":
                self.expect("record")
                name = self.name("a record name")
                unit.decls.append(Record(name.text, self.fields(), patch=True, where=name.where))
            elif kw in ("enum", "commands"):
                name = self.name("an enum name")
                if self.at("tag"):
                    self.next()
                    style, tag = "internal", self.string("a tag name").text
                elif self.at("external"):
                    self.next()
                    style, tag = "external", ""
                else:
                    raise SchemaError(self.cur.where, "expected `tag \"name\"` or `external`")
                if kw == "commands" and style != "internal":
                    raise SchemaError(name.where, "a command table is tagged internally")
                e = Enum(name.text, style, tag, self.variants(), where=name.where, commands=kw == "commands")
                unit.decls.append(e)
            elif kw == "newtype":
                name = self.name("a newtype name")
                self.expect("=")
                unit.decls.append(Newtype(name.text, self.type_ref(), where=name.where))
            elif kw == "extern":
                name = self.name("a type name")
                self.expect("=")
                cpp = self.next()
                if cpp.kind != "name":
                    raise SchemaError(cpp.where, "expected a C++ type name")
                self.expect("in")
                header = self.string("a header name")
                unit.decls.append(Extern(name.text, cpp.text, header.text, where=name.where))
            elif kw == "entity":
                name = self.name("an entity name")
                self.expect("scope")
                self.expect("(")
                ids = []
                while not self.at(")"):
                    ids.append(self.name("an id field name").text)
                    self.skip_commas()
                self.expect(")")
                rec = Record(name.text, self.fields(), where=name.where, origin="entity")
                ent = Entity(name.text, ids, rec, where=name.where)
                rec.entity = ent
                unit.decls.append(ent)
            elif kw in ("scope_enum", "patch_enum"):
                name = self.name("an enum name")
                self.expect("tag")
                tag = self.string("a tag name").text
                unit.decls.append(Enum(name.text, "internal", tag, [], where=name.where, origin=kw))
            else:
                raise SchemaError(tok.where, f"unknown declaration {kw!r}")


def camel_of_command(dotted):
    pieces = re.split(r"[._]", dotted)
    return "".join(p[:1].upper() + p[1:] for p in pieces)


def _escape_cpp(name):
    return name + "_" if name in CPP_KEYWORDS or name in RESERVED_MEMBERS else name


def _derive_entity(ent):
    ws = ent.where
    ent.scope_record = Record(
        ent.name + "Scope",
        [Field(i, _escape_cpp(i), TypeRef("prim", "string", where=ws), where=ws) for i in ent.ids],
        where=ws, origin="scope", entity=ent)
    members = []

    def add(name, t, op, src):
        f = Field(name, _escape_cpp(name), t, default=("none", None), has_default=True, where=src.where,
                  source_field=src, op=op)
        members.append(f)

    for f in ent.record.fields:
        t = f.type
        if t.kind == "idmap":
            add(f.name, TypeRef("optional", args=[t], where=ws), "value", f)
            add(f.name + "_minsert", t, "minsert", f)
            add(f.name + "_mremove", TypeRef("list", args=[TypeRef("prim", "string")], where=ws), "mremove", f)
        elif t.kind == "list":
            elem = t.args[0]
            add(f.name + "_linsert",
                TypeRef("list", args=[TypeRef("pair", args=[TypeRef("prim", "u32"), elem])], where=ws), "linsert", f)
            add(f.name + "_lremove", TypeRef("list", args=[TypeRef("prim", "u32")], where=ws), "lremove", f)
            add(f.name + "_lappend", t, "lappend", f)
            add(f.name, TypeRef("optional", args=[t], where=ws), "value", f)
        elif t.kind == "optional":
            add(f.name, TypeRef("optional", args=[t], where=ws), "nullable", f)
        else:
            add(f.name, TypeRef("optional", args=[t], where=ws), "value", f)
    ent.patch_record = Record(ent.name + "Patch", members, patch=True, where=ws, origin="patch", entity=ent)


def _check_default(f):
    kind, val = f.default
    t = f.type
    ok = False
    if kind == "none":
        ok = t.kind == "optional"
    elif kind == "list":
        ok = t.kind == "list"
    elif kind == "map":
        ok = t.kind in ("idmap", "strmap")
    elif kind == "bool":
        ok = t.kind == "prim" and t.name == "bool"
    elif kind == "string":
        ok = t.kind == "prim" and t.name == "string"
    elif kind == "number":
        if t.kind == "prim" and t.name in FLOATS:
            ok = True
        elif t.kind == "prim" and t.name in INTEGERS:
            ok = re.fullmatch(r"-?\d+", val) is not None and not (t.name.startswith("u") and val.startswith("-"))
    if not ok:
        raise SchemaError(f.where, f"default {val if val is not None else kind!r} does not fit type {t.text()}")


def _check_fields(owner, fields, where):
    seen_json, seen_cpp = set(), set()
    defaulted = False
    for f in fields:
        f.cpp_name = _escape_cpp(f.cpp_name)
        if f.name in seen_json:
            raise SchemaError(f.where, f"field `{f.name}` declared twice in {owner}")
        if f.cpp_name in seen_cpp:
            raise SchemaError(f.where, f"C++ member `{f.cpp_name}` declared twice in {owner}")
        seen_json.add(f.name)
        seen_cpp.add(f.cpp_name)
        if f.has_default and f.default is not None and f.op is None:
            _check_default(f)
        if f.has_default:
            defaulted = True
        elif defaulted:
            raise SchemaError(f.where, f"field `{f.name}` of {owner} follows a defaulted field without a default")


def _walk_types(unit, t, need_complete, out):
    """Collects the declared names a type needs complete (by value)."""
    if t.kind == "prim":
        return
    if t.kind == "named":
        if t.name not in unit.by_name:
            raise SchemaError(t.where, f"unknown type `{t.name}`")
        if need_complete:
            out.add(t.name)
        return
    # Containers with heap storage take incomplete element types.
    inner_complete = need_complete and t.kind in ("optional", "pair")
    for a in t.args:
        _walk_types(unit, a, inner_complete, out)


def build_unit(name, namespace, files):
    """files: list of (path, text). Returns a checked Unit."""
    unit = Unit(name, namespace)
    raw = Unit(name, namespace)
    for path, text in files:
        Parser(tokenize(text, path)).declarations(raw)

    # Expand entities and their derived records, keep source order.
    for d in raw.decls:
        if isinstance(d, Entity):
            _derive_entity(d)
            unit.entities.append(d)
            unit.decls += [d.record, d.scope_record, d.patch_record]
        else:
            unit.decls.append(d)

    for d in unit.decls:
        if d.name in unit.by_name:
            raise SchemaError(d.where, f"type `{d.name}` declared twice (first at {unit.by_name[d.name].where})")
        unit.by_name[d.name] = d

    for e in unit.enums():
        if e.origin in ("scope_enum", "patch_enum"):
            if not unit.entities:
                raise SchemaError(e.where, f"{e.origin} needs entities")
            others = [x for x in unit.enums() if x.origin == e.origin and x is not e]
            if others:
                raise SchemaError(e.where, f"a second {e.origin} in one unit")
            for ent in unit.entities:
                rec = ent.scope_record if e.origin == "scope_enum" else ent.patch_record
                e.variants.append(Variant(ent.name, ent.name, "wrap", wrapped=TypeRef("named", rec.name, where=e.where),
                                          where=e.where))

    for d in unit.decls:
        if isinstance(d, Record):
            if d.patch:
                for f in d.fields:
                    if not f.has_default:
                        f.has_default, f.default = True, None
            _check_fields(d.name, d.fields, d.where)
        elif isinstance(d, Enum):
            names, jsons = set(), set()
            if not d.variants:
                raise SchemaError(d.where, f"enum `{d.name}` has no variants")
            for v in d.variants:
                if v.name in names:
                    raise SchemaError(v.where, f"variant `{v.name}` declared twice in {d.name}")
                if v.json_name in jsons:
                    raise SchemaError(v.where, f"JSON name \"{v.json_name}\" used twice in {d.name}")
                names.add(v.name)
                jsons.add(v.json_name)
                if v.kind == "struct":
                    _check_fields(f"{d.name}::{v.name}", v.fields, v.where)
                    if d.style == "internal" and any(f.name == d.tag for f in v.fields):
                        raise SchemaError(v.where, f"variant `{v.name}` of {d.name} has a field named like its tag")
                if d.commands:
                    if not getattr(v, "explicit_json", False):
                        raise SchemaError(v.where, f"command `{v.name}` needs its dotted name: {v.name} as \"...\"")
                    if not re.fullmatch(r"[a-z_]+(\.[a-z_]+)*", v.json_name):
                        raise SchemaError(v.where, f"command name \"{v.json_name}\" is not made of a-z, '_' and '.'")
                    expected = camel_of_command(v.json_name)
                    if expected != v.name:
                        raise SchemaError(v.where, f"command \"{v.json_name}\" must be named `{expected}`, not `{v.name}`")
            wraps = {}
            for v in d.variants:
                v.cpp_struct = v.name if v.name != d.name else v.name + "_"
                if f"{d.name}_{v.cpp_struct}" in unit.by_name:
                    raise SchemaError(v.where, f"type `{d.name}_{v.cpp_struct}` clashes with the struct of variant "
                                               f"{d.name}::{v.name}")
                if v.kind == "wrap":
                    target = unit.lookup(v.wrapped.name) if v.wrapped.kind == "named" else None
                    if d.style == "internal" and not isinstance(target, Record):
                        raise SchemaError(v.where, f"variant `{v.name}` of internally tagged {d.name} must wrap a record")
                    if isinstance(target, Record):
                        if target.name in wraps:
                            raise SchemaError(v.where, f"`{target.name}` is wrapped twice in {d.name}")
                        wraps[target.name] = v
                        v.cpp_struct = ""  # the record itself is the alternative
        elif isinstance(d, Newtype):
            pass

    # Unknown types and by-value cycles.
    deps = {}
    for d in unit.decls:
        need = set()
        if isinstance(d, Record):
            for f in d.fields:
                _walk_types(unit, f.type, True, need)
        elif isinstance(d, Enum):
            for v in d.variants:
                for f in v.fields:
                    _walk_types(unit, f.type, True, need)
                if v.wrapped:
                    _walk_types(unit, v.wrapped, True, need)
        elif isinstance(d, Newtype):
            _walk_types(unit, d.inner, True, need)
        need = {n for n in need if not isinstance(unit.by_name[n], Extern)}
        deps[d.name] = need

    order, state = [], {}

    def visit(n, chain):
        if state.get(n) == 2:
            return
        if state.get(n) == 1:
            cycle = " -> ".join(chain[chain.index(n):] + [n])
            raise SchemaError(unit.by_name[n].where, f"type contains itself by value ({cycle}); use box<> or a list")
        state[n] = 1
        for m in sorted(deps.get(n, ())):
            visit(m, chain + [n])
        state[n] = 2
        order.append(n)

    for d in unit.decls:
        visit(d.name, [])
    unit.definition_order = [unit.by_name[n] for n in order]
    return unit
