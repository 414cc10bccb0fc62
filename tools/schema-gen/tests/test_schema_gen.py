"""Tests of the schema parser, its checks, entity derivation and the file output."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import schema_gen  # noqa: E402
from schema_model import SchemaError  # noqa: E402
from schema_parse import build_unit, camel_of_command  # noqa: E402


def unit_of(text):
    return build_unit("t", "ns", [("t.schema", text)])


class Checks(unittest.TestCase):
    def test_errors_name_the_place_and_the_fault(self):
        cases = [
            ("record A { x: i32 }\nrecord A { y: i32 }", "t.schema:2: type `A` declared twice"),
            ("record A {\n x: i32\n x: bool }", "t.schema:3: field `x` declared twice in A"),
            ("record A { x: Missing }", "t.schema:1: unknown type `Missing`"),
            ("record A { x: list<Nope> }", "unknown type `Nope`"),
            ("record A { b: B }\nrecord B { a: A }", "type contains itself by value"),
            ("record A { a: optional<A> }", "type contains itself by value"),
            ("record A { n: u32 = -1 }", "default '-1' does not fit type u32"),
            ("record A { n: string = 3 }", "does not fit type string"),
            ("record A { n: i32 = 1\n m: i32 }", "t.schema:2: field `m` of A follows a defaulted field"),
            ("enum E tag \"kind\" { A\n A }", "t.schema:2: variant `A` declared twice in E"),
            ("enum E tag \"kind\" { A, B as \"A\" }", "JSON name \"A\" used twice in E"),
            ("enum E tag \"kind\" { A(i32) }", "variant `A` of internally tagged E must wrap a record"),
            ("enum E tag \"kind\" { }", "enum `E` has no variants"),
            ("commands C tag \"kind\" { RequestUndo }", "command `RequestUndo` needs its dotted name"),
            ("commands C tag \"kind\" { RequestUndo as \"request.Undo\" }", "is not made of a-z"),
            ("commands C tag \"kind\" { ProjectCutRange as \"project.timeline.cut_range\" }",
             "must be named `ProjectTimelineCutRange`, not `ProjectCutRange`"),
            ("scope_enum S tag \"kind\"", "scope_enum needs entities"),
            ("record A { x i32 }", "expected ':'"),
            ("record A { x: optional<i32, i32> }", "optional takes 1 type argument(s)"),
            ("widget A {}", "unknown declaration 'widget'"),
            ("record A { x: i32 } $", "unexpected character '$'"),
            ("record E_V {}\nenum E tag \"kind\" { V { x: i32 } }", "clashes with the struct of variant E::V"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(SchemaError) as cm:
                    unit_of(text)
                self.assertIn(message, str(cm.exception))

    def test_recursion_through_heap_containers_is_fine(self):
        u = unit_of("record Menu { items: list<Item> }\n"
                    "enum Item tag \"kind\" { Sub { items: list<Item> }, Cmd { c: box<Menu> }, Sep }")
        order = [d.name for d in u.definition_order]
        self.assertEqual(sorted(order), ["Item", "Menu"])

    def test_command_names(self):
        self.assertEqual(camel_of_command("project.timeline.cut_range"), "ProjectTimelineCutRange")
        self.assertEqual(camel_of_command("request.account.open_login_url"), "RequestAccountOpenLoginUrl")
        self.assertEqual(camel_of_command("exit"), "Exit")

    def test_keywords_get_a_cpp_suffix_and_keep_their_json_name(self):
        r = unit_of("record A { template: string, delete: bool, x as \"json-x\": i32 }").lookup("A")
        self.assertEqual([(f.name, f.cpp_name) for f in r.fields],
                         [("template", "template_"), ("delete", "delete_"), ("json-x", "x")])


class Entities(unittest.TestCase):
    def test_scope_and_patch_records_are_derived_in_order(self):
        u = unit_of("record Clip { id: string }\n"
                    "entity Take scope(project_id, take_id) {\n"
                    "  id: string\n  name: optional<string>\n  clips: idmap<Clip>\n  marks: list<f64>\n}\n"
                    "scope_enum Scope tag \"kind\"\npatch_enum PatchKind tag \"__patch_kind\"\n")
        scope = u.lookup("TakeScope")
        self.assertEqual([f.name for f in scope.fields], ["project_id", "take_id"])
        patch = u.lookup("TakePatch")
        self.assertTrue(patch.patch)
        self.assertEqual([(f.name, f.op, f.type.text()) for f in patch.fields], [
            ("id", "value", "optional<string>"),
            ("name", "nullable", "optional<optional<string>>"),
            ("clips", "value", "optional<idmap<Clip>>"),
            ("clips_minsert", "minsert", "idmap<Clip>"),
            ("clips_mremove", "mremove", "list<string>"),
            ("marks_linsert", "linsert", "list<pair<u32, f64>>"),
            ("marks_lremove", "lremove", "list<u32>"),
            ("marks_lappend", "lappend", "list<f64>"),
            ("marks", "value", "optional<list<f64>>"),
        ])
        self.assertTrue(all(f.kind == "defaulted" for f in patch.fields))
        self.assertEqual([f.source_field.name for f in patch.fields][2:5], ["clips"] * 3)
        for enum_name, record in (("Scope", "TakeScope"), ("PatchKind", "TakePatch")):
            e = u.lookup(enum_name)
            self.assertEqual([(v.name, v.json_name, v.kind, v.wrapped.name) for v in e.variants],
                             [("Take", "Take", "wrap", record)])


class Output(unittest.TestCase):
    SCHEMA = "record P { x: f64 }\nenum E external { A, B { p: P } }\n"

    def run_gen(self, out, schema_path, extra=()):
        return schema_gen.main(["--out", out, "--name", "u", "--namespace", "ns::inner", "--include-prefix", "ns",
                                "--split", "3", *extra, schema_path])

    def test_files_are_split_and_rewritten_only_on_change(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.schema")
            with open(path, "w") as f:
                f.write(self.SCHEMA)
            self.assertEqual(self.run_gen(os.path.join(d, "out"), path), 0)
            names = sorted(os.listdir(os.path.join(d, "out", "src")))
            self.assertEqual(names, ["u_0.cpp", "u_1.cpp", "u_2.cpp", "u_probe.cpp"])
            header = os.path.join(d, "out", "include", "ns", "u.hpp")
            with open(header) as f:
                text = f.read()
            self.assertIn("namespace ns::inner {", text)
            self.assertIn("struct E_B {", text)
            before = os.stat(header).st_mtime_ns
            self.assertEqual(self.run_gen(os.path.join(d, "out"), path), 0)
            self.assertEqual(os.stat(header).st_mtime_ns, before)

    def test_bad_schema_fails_with_a_message(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "bad.schema")
            with open(path, "w") as f:
                f.write("record A { x: Nope }")
            self.assertEqual(self.run_gen(os.path.join(d, "out"), path), 1)

    def test_extra_emitters_add_to_header_and_sources(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.schema")
            with open(path, "w") as f:
                f.write(self.SCHEMA)
            emitter = os.path.join(d, "extra.py")
            with open(emitter, "w") as f:
                f.write("def emit(unit, out):\n"
                        "    out.include('vector')\n"
                        "    out.header('int record_count();\\n')\n"
                        "    out.source('int record_count() { return %d; }\\n' % len(unit.records()))\n"
                        "    out.file('notes.txt', 'hello')\n")
            self.assertEqual(self.run_gen(os.path.join(d, "out"), path, ["--emitter", emitter]), 0)
            with open(os.path.join(d, "out", "include", "ns", "u.hpp")) as f:
                header = f.read()
            self.assertIn("int record_count();\n\n} // namespace ns::inner", header)
            sources = ""
            for k in range(3):
                with open(os.path.join(d, "out", "src", f"u_{k}.cpp")) as f:
                    sources += f.read()
            self.assertIn("int record_count() { return 1; }", sources)
            self.assertTrue(os.path.exists(os.path.join(d, "out", "notes.txt")))


if __name__ == "__main__":
    unittest.main()
