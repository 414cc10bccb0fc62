"""Store emitter: what the state store needs beyond types and JSON.

For every entity E of the unit:
  - `bool has_changes(const EPatch&)`: true when any member of the patch is set;
  - `dravel_error::Result<EPatch> apply_patch(E&, const EPatch&)`: applies the
    patch in declaration order and returns the reverse patch; list positions
    are checked before anything changes, so a bad patch leaves E untouched;
  - `class EPatchBuilder`: `set_<field>`, `insert_<field>` / `remove_<field>`
    for id maps, and `commit`, which appends a GenericPatch when the patch
    holds a change.
For the command table: `command_name(index)`, `command_name(const Cmd&)` and
`kCommandCount`, a constant table of the dotted names.

Run through dravel_schema(... EMITTERS tools/schema-gen/store_emit.py); the
unit must declare `patch_enum`, `scope_enum` and a record `GenericPatch`.
"""

from schema_model import Enum


def _patch_enum(unit):
    for e in unit.enums():
        if e.origin == "patch_enum":
            return e
    return None


def _scope_enum(unit):
    for e in unit.enums():
        if e.origin == "scope_enum":
            return e
    return None


def _set_test(f):
    if f.op in ("value", "nullable"):
        return f"p.{f.cpp_name}.has_value()"
    return f"!p.{f.cpp_name}.empty()"


def _has_changes(ent):
    p = ent.patch_record
    tests = [_set_test(f) for f in p.fields]
    body = " ||\n           ".join(tests) if tests else "false"
    return f"bool has_changes(const {p.name}& p)\n{{\n    return {body};\n}}\n\n"


def _groups(ent):
    """Entity fields with their patch members: (entity field, {op: patch member})."""
    out = []
    by_source = {}
    for f in ent.patch_record.fields:
        src = f.source_field
        if id(src) not in by_source:
            by_source[id(src)] = {}
            out.append((src, by_source[id(src)]))
        by_source[id(src)][f.op] = f
    return out


def _apply(ent):
    name, p = ent.name, ent.patch_record
    lines = [f"::dravel_error::Result<{p.name}> apply_patch({name}& e, const {p.name}& p)\n{{\n"]
    groups = _groups(ent)
    for src, m in groups:
        if "linsert" in m:
            lines.append(
                f"    if (auto bad = patch_ops::check_list_positions(e.{src.cpp_name}.size(), p.{m['linsert'].cpp_name}, "
                f"p.{m['lremove'].cpp_name}, \"{src.name}\"))\n"
                f"        return ::dravel_error::fail(std::move(*bad));\n")
    lines.append(f"    {p.name} r;\n")
    for src, m in groups:
        n = src.cpp_name
        if "linsert" in m:
            lines.append(
                f"    patch_ops::apply_list_group(e.{n}, p.{m['linsert'].cpp_name}, p.{m['lremove'].cpp_name}, "
                f"p.{m['lappend'].cpp_name}, p.{m['value'].cpp_name}, r.{m['linsert'].cpp_name}, "
                f"r.{m['lremove'].cpp_name}, r.{m['value'].cpp_name});\n")
        elif "minsert" in m:
            lines.append(
                f"    patch_ops::apply_map_group(e.{n}, p.{m['value'].cpp_name}, p.{m['minsert'].cpp_name}, "
                f"p.{m['mremove'].cpp_name}, r.{m['value'].cpp_name}, r.{m['minsert'].cpp_name}, "
                f"r.{m['mremove'].cpp_name});\n")
        else:
            f = m.get("value") or m.get("nullable")
            lines.append(f"    if (p.{f.cpp_name}) {{\n        r.{f.cpp_name}.emplace(std::move(e.{n}));\n"
                         f"        e.{n} = *p.{f.cpp_name};\n    }}\n")
    lines.append("    return r;\n}\n\n")
    return "".join(lines)


def _builder_decl(unit, ent):
    ns = unit.namespace
    name, p = ent.name, ent.patch_record
    b = f"{name}PatchBuilder"
    scope = ent.scope_record.name
    scope_default = " = {}" if not ent.ids else ""
    h = [f"// Collects the changes of one {name} during one command; see patch_ops.hpp for the id rules.\n"
         f"class {b} {{\npublic:\n"
         f"    explicit {b}(const {name}& target, {scope} scope{scope_default});\n"]
    for src, m in _groups(ent):
        t = unit.cpp_type(src.type)
        if "minsert" in m:
            child = unit.cpp_type(src.type.args[0])
            h.append(f"    {b}& set_{src.name}({t} value);\n")
            h.append(f"    {b}& insert_{src.name}(std::string id, {child} value);\n")
            h.append(f"    {b}& remove_{src.name}(std::string id);\n")
        else:
            h.append(f"    {b}& set_{src.name}({t} value);\n")
    h.append("    // Appends the patch to `patches` unless it is empty; the builder is spent afterwards.\n"
             f"    void commit(std::vector<::{ns}::GenericPatch>& patches);\n"
             f"    const {p.name}& pending() const;\n"
             f"    const {scope}& scope() const {{ return scope_; }}\n\n"
             f"private:\n    {p.name}& open();\n\n"
             f"    std::optional<{p.name}> patch_;\n    const {name}* target_;\n    {scope} scope_;\n}};\n\n")
    return "".join(h)


def _builder_defs(unit, ent):
    ns = unit.namespace
    name, p = ent.name, ent.patch_record
    b = f"{name}PatchBuilder"
    scope = ent.scope_record.name
    s = [f"{b}::{b}(const {name}& target, {scope} scope)\n    : patch_(std::in_place), target_(&target), "
         f"scope_(std::move(scope))\n{{\n}}\n\n",
         f"{p.name}& {b}::open()\n{{\n    if (!patch_) ::dravel_error::fatal(\"patch is None\");\n"
         f"    return *patch_;\n}}\n\n",
         f"const {p.name}& {b}::pending() const\n{{\n    if (!patch_) ::dravel_error::fatal(\"patch is None\");\n"
         f"    return *patch_;\n}}\n\n"]
    for src, m in _groups(ent):
        t = unit.cpp_type(src.type)
        if "minsert" in m:
            child = unit.cpp_type(src.type.args[0])
            s.append(f"{b}& {b}::set_{src.name}({t} value)\n{{\n    open().{m['value'].cpp_name} = std::move(value);\n"
                     f"    return *this;\n}}\n\n")
            s.append(f"{b}& {b}::insert_{src.name}(std::string id, {child} value)\n{{\n"
                     f"    auto& patch = open();\n"
                     f"    patch_ops::builder_insert(patch.{m['minsert'].cpp_name}, patch.{m['mremove'].cpp_name}, "
                     f"std::move(id), std::move(value));\n    return *this;\n}}\n\n")
            s.append(f"{b}& {b}::remove_{src.name}(std::string id)\n{{\n"
                     f"    auto& patch = open();\n"
                     f"    patch_ops::builder_remove(patch.{m['minsert'].cpp_name}, patch.{m['mremove'].cpp_name}, "
                     f"target_->{src.cpp_name}, std::move(id));\n    return *this;\n}}\n\n")
        else:
            f = m.get("value") or m.get("nullable")
            s.append(f"{b}& {b}::set_{src.name}({t} value)\n{{\n"
                     f"    open().{f.cpp_name}.emplace(std::move(value));\n    return *this;\n}}\n\n")
    s.append(f"void {b}::commit(std::vector<::{ns}::GenericPatch>& patches)\n{{\n"
             f"    {p.name} patch = std::move(open());\n    patch_.reset();\n"
             f"    if (!has_changes(patch)) return;\n"
             f"    ::{ns}::GenericPatch out;\n    out.kind = ::{ns}::PatchKind(std::move(patch));\n"
             f"    out.scope = ::{ns}::Scope(scope_);\n    patches.push_back(std::move(out));\n}}\n\n")
    return "".join(s)


def _commands(unit):
    cmds = [e for e in unit.enums() if e.commands]
    if not cmds:
        return "", ""
    c = cmds[0]
    names = ",\n".join(f"    \"{v.json_name}\"" for v in c.variants)
    h = (f"inline constexpr std::size_t kCommandCount = {len(c.variants)};\n"
         f"// The dotted name of the command at `index` (declaration order); the names live as long as the program.\n"
         f"std::string_view command_name(std::size_t index);\n"
         f"inline std::string_view command_name(const {c.name}& kind) {{ return command_name(kind.index()); }}\n\n")
    s = (f"namespace {{\nconstexpr std::string_view kCommandNames[{len(c.variants)}] = {{\n{names}\n}};\n}} // namespace\n\n"
         f"std::string_view command_name(std::size_t index)\n{{\n    return kCommandNames[index];\n}}\n\n")
    return h, s


def emit(unit, out):
    header = []
    if _patch_enum(unit) is not None and _scope_enum(unit) is not None:
        out.include("dravel_error/error.hpp")
        out.include("dravel_error/fatal.hpp")
        out.include("dravel_store/patch_ops.hpp")
        header.append("\n// ---- store: change tests, appliers with reverse patches, patch builders ----\n\n")
        for ent in unit.entities:
            p = ent.patch_record.name
            header.append(f"bool has_changes(const {p}& patch);\n"
                          f"::dravel_error::Result<{p}> apply_patch({ent.name}& entity, const {p}& patch);\n")
        header.append("\n")
        for ent in unit.entities:
            header.append(_builder_decl(unit, ent))
            out.source(_has_changes(ent) + _apply(ent), weight=2 + len(ent.patch_record.fields))
            out.source(_builder_defs(unit, ent), weight=1 + len(ent.patch_record.fields))
    h, s = _commands(unit)
    if s:
        out.include("string_view")
        header.append(h)
        out.source(s, weight=4)
    if header:
        out.header("".join(header))
