"""The parsed form of a schema unit, shared by the parser and the emitters.

A unit is every schema file of one dravel_schema() call. Declarations keep
their source order; entities add their scope and patch records right after
themselves; scope_enum / patch_enum add their enums where they are declared.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional

PRIMITIVES = {
    "bool": "bool",
    "u8": "std::uint8_t",
    "u16": "std::uint16_t",
    "u32": "std::uint32_t",
    "u64": "std::uint64_t",
    "usize": "::dravel_json::Usize",
    "i8": "std::int8_t",
    "i16": "std::int16_t",
    "i32": "std::int32_t",
    "i64": "std::int64_t",
    "f32": "float",
    "f64": "double",
    "string": "std::string",
}

INTEGERS = {"u8", "u16", "u32", "u64", "usize", "i8", "i16", "i32", "i64"}
FLOATS = {"f32", "f64"}

# Type constructors and how many arguments they take.
CONSTRUCTORS = {"optional": 1, "list": 1, "idmap": 1, "strmap": 1, "pair": 2, "box": 1}


class SchemaError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


@dataclass
class TypeRef:
    kind: str                  # "prim", "named" or a constructor name
    name: str = ""             # primitive or declared name
    args: List["TypeRef"] = field(default_factory=list)
    where: str = ""

    def text(self):
        if self.kind in ("prim", "named"):
            return self.name
        return f"{self.kind}<{', '.join(a.text() for a in self.args)}>"


@dataclass
class Field:
    name: str                  # JSON member name (also the debug name)
    cpp_name: str
    type: TypeRef
    default: Optional[object] = None   # parsed literal, or None
    has_default: bool = False
    where: str = ""
    # Patch records made from entities: the entity field it comes from and
    # the member's role ("value", "nullable", "minsert", "mremove",
    # "linsert", "lremove", "lappend").
    source_field: Optional["Field"] = None
    op: Optional[str] = None

    @property
    def kind(self):
        """'required', 'optional' or 'defaulted' (how absence is read)."""
        if self.has_default:
            return "defaulted"
        if self.type.kind == "optional":
            return "optional"
        return "required"


@dataclass
class Record:
    name: str
    fields: List[Field]
    patch: bool = False
    where: str = ""
    origin: str = "record"     # "record", "entity", "scope", "patch"
    entity: Optional["Entity"] = None


@dataclass
class Variant:
    name: str                  # C++ and debug name
    json_name: str
    kind: str                  # "unit", "struct", "wrap"
    fields: List[Field] = field(default_factory=list)
    wrapped: Optional[TypeRef] = None
    where: str = ""
    cpp_struct: str = ""       # nested struct name (unit/struct/wrap of a non-record)


@dataclass
class Enum:
    name: str
    style: str                 # "internal" or "external"
    tag: str
    variants: List[Variant]
    where: str = ""
    commands: bool = False
    origin: str = "enum"       # "enum", "scope_enum", "patch_enum"

    @property
    def plain(self):
        return all(v.kind == "unit" for v in self.variants)


@dataclass
class Newtype:
    name: str
    inner: TypeRef
    where: str = ""


@dataclass
class Extern:
    name: str
    cpp: str                   # qualified C++ name
    header: str
    where: str = ""


@dataclass
class Entity:
    name: str
    ids: List[str]
    record: Record
    scope_record: Optional[Record] = None
    patch_record: Optional[Record] = None
    where: str = ""


@dataclass
class Unit:
    name: str
    namespace: str
    decls: List[object] = field(default_factory=list)   # source order
    entities: List[Entity] = field(default_factory=list)
    by_name: Dict[str, object] = field(default_factory=dict)

    def lookup(self, name):
        return self.by_name.get(name)

    def records(self):
        return [d for d in self.decls if isinstance(d, Record)]

    def enums(self):
        return [d for d in self.decls if isinstance(d, Enum)]

    def newtypes(self):
        return [d for d in self.decls if isinstance(d, Newtype)]

    def externs(self):
        return [d for d in self.decls if isinstance(d, Extern)]

    @property
    def types(self):
        return [d for d in self.decls if not isinstance(d, Extern)]

    def qualified(self, name):
        decl = self.by_name[name]
        if isinstance(decl, Extern):
            return "::" + decl.cpp.lstrip(":")
        return f"::{self.namespace}::{name}"

    def cpp_type(self, t: TypeRef):
        if t.kind == "prim":
            return PRIMITIVES[t.name]
        if t.kind == "named":
            return self.qualified(t.name)
        a = [self.cpp_type(x) for x in t.args]
        return {
            "optional": f"std::optional<{a[0]}>",
            "list": f"std::vector<{a[0]}>",
            "idmap": f"std::map<std::string, {a[0]}>",
            "strmap": f"std::map<std::string, {a[0]}>",
            "pair": f"std::pair<{a[0]}, {a[1] if len(a) > 1 else ''}>",
            "box": f"::dravel_json::Box<{a[0]}>",
        }[t.kind]
