#!/usr/bin/env python3
"""Writes the picker page (the HTML template with the bundled script and style
inlined) and the bridge script into one C++ source as raw string literals."""
import sys

template, script, style, bridge, out = sys.argv[1:6]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


page = read(template)
js = read(script)
css = read(style)
# An inline script ends at the first "</script": the bundle must not hold one.
if "</script" in js.lower():
    js = js.replace("</script", "<\\/script").replace("</SCRIPT", "<\\/SCRIPT")
page = page.replace("/*@PAGE_STYLE@*/", css).replace("/*@PAGE_SCRIPT@*/", js)


def literal(text):
    delimiter = "DRAVELPAGE"
    n = 0
    while ")" + delimiter + '"' in text:
        n += 1
        delimiter = "DRAVELPAGE%d" % n
    # Pieces keep every literal well below what compilers take in one.
    pieces = [text[i:i + 30000] for i in range(0, len(text), 30000)] or [""]
    return "\n".join('R"%s(%s)%s"' % (delimiter, p, delimiter) for p in pieces)


with open(out, "w", encoding="utf-8") as f:
    f.write("// Generated from the picker page's sources; not to be edited.\n")
    f.write("#include <string_view>\n\nnamespace dravel_screen_picker::page {\n\n")
    f.write("extern const std::string_view kPage;\nextern const std::string_view kBridgeScript;\n\n")
    f.write("static const char kPageText[] =\n%s;\n" % literal(page))
    f.write("static const char kBridgeText[] =\n%s;\n" % literal(read(bridge)))
    f.write("const std::string_view kPage(kPageText, sizeof kPageText - 1);\n")
    f.write("const std::string_view kBridgeScript(kBridgeText, sizeof kBridgeText - 1);\n")
    f.write("\n} // namespace dravel_screen_picker::page\n")
