#!/usr/bin/env python3
"""Groups the test sources of each test program for unity builds.

The test programs compile several sources as one translation unit: the code each source
instantiates (GoogleTest's macros, the containers, the engines' inline functions) is then
compiled once a group instead of once a source, which halves the test programs' compile time.
Sources of one group must not define the same name, nor define a name that another of them uses
(the definition would hide what that source meant), so this script reads the names every source
defines at namespace scope (classes, functions, variables, aliases, in anonymous namespaces or
not, and macros) and puts two sources into one group only when neither uses a name the other
defines. A source whose text holds the marker "unity-build: alone" is compiled on
its own.

Usage: unity_groups.py <batch size> <source>...
Prints one line "<source>=<group>" per grouped source, in the order given; a source compiled on
its own (marked, or alone in its group) is left out.
"""

import re
import sys

ALONE_MARKER = "unity-build: alone"
KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "noexcept", "operator", "const", "constexpr", "static", "inline", "template", "typename",
}


def strip_code(text):
    """Removes comments, string and character literals; keeps line structure and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isdigit() and i + 1 < n and text[i + 1].isalnum():
                # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
        else:
            out.append(c)
            i += 1
    return "".join(out)


def defined_names(text):
    """The names a source defines at namespace scope, each qualified by its named namespaces."""
    names = set()
    for m in re.finditer(r"^\s*#\s*define\s+(\w+)", text, re.M):
        names.add("#" + m.group(1))
    code = "\n".join(line for line in strip_code(text).split("\n") if not line.lstrip().startswith("#"))
    names.update(scan_scope(code, 0, [])[0])
    return names


def scan_scope(code, pos, path):
    """Reads declarations from pos until the closing brace of this namespace; returns (names, end)."""
    names = set()
    stmt_start = pos
    i, n = pos, len(code)
    while i < n:
        c = code[i]
        if c == "}":
            return names, i + 1
        if c == ";":
            add_declared(code[stmt_start:i], path, names, body=False)
            i += 1
            stmt_start = i
            continue
        if c == "{":
            head = code[stmt_start:i]
            ns = re.fullmatch(r"\s*(?:inline\s+)?namespace\s*([\w:]*)\s*", head)
            if ns:
                inner = path + ([p for p in ns.group(1).split("::") if p] if ns.group(1) else [])
                sub, i = scan_scope(code, i + 1, inner)
                names |= sub
                stmt_start = i
                continue
            if re.fullmatch(r'\s*extern\s*""\s*', head):
                sub, i = scan_scope(code, i + 1, path)
                names |= sub
                stmt_start = i
                continue
            add_declared(head, path, names, body=True)
            i = skip_braces(code, i)
            # A class definition or a braced initialiser ends at its ';'; a function body does not.
            rest = re.match(r"\s*(?:\w+\s*)?;", code[i:])
            if rest:
                i += rest.end()
            stmt_start = i
            continue
        i += 1
    return names, n


def skip_braces(code, i):
    depth = 0
    n = len(code)
    while i < n:
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return n


def add_declared(head, path, names, body):
    s = " ".join(head.split())
    if not s:
        return
    s = re.sub(r"^template\s*<.*?>\s*", "", s) if s.startswith("template") else s
    if re.match(r"^(using\s+namespace|namespace\s+\w+\s*=)", s):
        return
    m = re.match(r"^INSTANTIATE_(?:TYPED_)?TEST_(?:SUITE|CASE)_P\s*\(\s*(\w+)\s*,\s*(\w+)", s)
    if m:  # defines gtest_<prefix><suite>_... in the enclosing namespace
        names.add("::".join(path) + "::gtest_" + m.group(1) + m.group(2))
        return
    if re.match(r"^[A-Z_][A-Z0-9_]*\s*\(", s):  # TEST(...), TEST_F(...): globally unique names
        return
    prefix = "::".join(path) + "::"
    m = re.match(r"^using\s+(\w+)\s*=", s)
    if m:
        names.add(prefix + m.group(1))
        return
    m = re.match(r"^(?:\[\[.*?\]\]\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[.*?\]\]\s*)?(\w+)", s)
    if m:
        if body or re.search(r"[={]", s):
            names.add(prefix + m.group(1))
        return
    m = re.search(r"\boperator\s*([^\s(]+|\(\))\s*\(", s)
    if m:
        if body:
            names.add(prefix + "operator" + m.group(1) + ":" + s[m.end():].strip())
        return
    # A function: the identifier before the first '(' that is not inside <...> or an initialiser.
    eq = s.find("=")
    paren = s.find("(")
    if paren >= 0 and (eq < 0 or paren < eq):
        m = re.search(r"(\w+)\s*$", s[:paren])
        if m and m.group(1) not in KEYWORDS:
            if body:
                names.add(prefix + m.group(1))
        return
    # A variable: the identifier before '=', '[', '{' or the end.
    cut = len(s)
    for ch in "=[{":
        k = s.find(ch)
        if 0 <= k < cut:
            cut = k
    m = re.search(r"(\w+)\s*$", s[:cut])
    if m and m.group(1) not in KEYWORDS and not s.startswith("extern"):
        if len(s[:cut].split()) >= 2 or cut < len(s):
            names.add(prefix + m.group(1))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    batch = int(sys.argv[1])
    groups = []  # [names defined, count, id, identifiers used]
    lines = []
    for source in sys.argv[2:]:
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if ALONE_MARKER in text:
            continue
        defined = {name.rsplit("::", 1)[-1].lstrip("#").split(":", 1)[0] for name in defined_names(text)}
        used = set(re.findall(r"[A-Za-z_]\w*", strip_code(text))) | defined
        for g in groups:
            # A name one source defines must be neither defined nor used by another of its
            # group: a definition in one source's anonymous namespace hides a name of the same
            # spelling that a later source takes from a header.
            if g[1] < batch and not (g[0] & used) and not (defined & g[3]):
                g[0] |= defined
                g[3] |= used
                g[1] += 1
                lines.append(f"{source}={g[2]}")
                break
        else:
            groups.append([set(defined), 1, len(groups), set(used)])
            lines.append(f"{source}={len(groups) - 1}")
    sizes = {}
    for line in lines:
        group = line.rsplit("=", 1)[1]
        sizes[group] = sizes.get(group, 0) + 1
    print("\n".join(line for line in lines if sizes[line.rsplit("=", 1)[1]] > 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
