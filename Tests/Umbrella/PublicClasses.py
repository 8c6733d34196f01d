#!/usr/bin/env python3
"""Writes the source that checks what an application gets from Veltrane.h.

    PublicClasses.py <source folder> <output> <private header>...

A public class is a class or struct defined at namespace scope in namespace
Veltrane or Veltrane::Core, in a header under Classes/ that is not private.
The nested namespaces (Render, Culling, Animation and Physics for the
threads' mirrors, Lua for the binding layer, Platform, and the details of
single files) are the engine's inside. Private headers are the ones meant
for the engine's own sources: they are not installed, and Veltrane.h must
not reach them.

The list comes from the tree as it is, so a class added later, or a header
moved to another folder, is checked without anyone listing it. The output
includes only Veltrane.h and names each public class: a class the umbrella
does not reach, or reaches only as a declaration, fails to compile there,
with its header on the line. A private header the umbrella reaches fails
here.
"""

import os
import re
import sys

PUBLIC_NAMESPACES = {"Veltrane", "Veltrane::Core"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# Comments, string and character literals, and preprocessor lines (with
# their continuations) carry no declarations.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                   r"'(?:\\.|[^'\\\n])*'|^\s*#(?:[^\n]*\\\n)*[^\n]*", re.S | re.M)
TOKEN = re.compile(r'[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*|::|\[\[.*?\]\]|[{};:<>()=,]|\S', re.S)


def resolve(name, including, roots):
    """The file a quoted include names: beside the includer, then on the
    engine's include path."""
    for folder in [os.path.dirname(including)] + roots:
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(path):
            return path
    return None


def reach(umbrella, roots):
    seen, todo = set(), [umbrella]
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        with open(path, encoding="utf-8") as f:
            for name in INCLUDE.findall(f.read()):
                found = resolve(name, path, roots)
                if found:
                    todo.append(found)
    return seen


def classes(path):
    """(namespace, name, is_template) of each class defined at namespace
    scope in the header."""
    with open(path, encoding="utf-8") as f:
        text = NOISE.sub(" ", f.read())
    tokens = TOKEN.findall(text)
    found = []
    # One entry per open brace: the namespace it opens, or None for any
    # other block (a class body, a function, an initialiser).
    scopes = []
    pending_namespace = None
    template_depth = 0
    after_template = False
    i = 0
    while i < len(tokens):
        token = tokens[i]
        if token == "template" and i + 1 < len(tokens) and tokens[i + 1] == "<":
            # Skip the parameter list.
            depth, i = 0, i + 1
            while i < len(tokens):
                depth += tokens[i] == "<"
                depth -= tokens[i] == ">"
                i += 1
                if depth == 0:
                    break
            after_template = True
            continue
        if token == "namespace":
            name = tokens[i + 1] if i + 1 < len(tokens) and tokens[i + 1] != "{" else ""
            pending_namespace = name
            i += 1
            continue
        if token == "{":
            if pending_namespace is not None:
                scopes.append(pending_namespace or "(anonymous)")
            elif i > 0 and tokens[i - 1] == '"C"':
                scopes.append(scopes[-1] if scopes else "")
            else:
                scopes.append(None)
            pending_namespace = None
            after_template = False
            i += 1
            continue
        if token == "}":
            if scopes:
                scopes.pop()
            i += 1
            continue
        if token == ";":
            pending_namespace = None
            after_template = False
            i += 1
            continue
        if token in ("class", "struct", "union") and (i == 0 or tokens[i - 1] not in ("enum", "friend")):
            at_namespace_scope = all(scope is not None for scope in scopes)
            j = i + 1
            # Attributes and alignment before the name.
            while j < len(tokens) and (tokens[j].startswith("[[") or tokens[j] == "alignas"):
                if tokens[j] == "alignas":
                    depth, j = 0, j + 1
                    while j < len(tokens):
                        depth += tokens[j] == "("
                        depth -= tokens[j] == ")"
                        j += 1
                        if depth == 0:
                            break
                else:
                    j += 1
            if j < len(tokens) and re.fullmatch(r"[A-Za-z_]\w*", tokens[j]):
                name = tokens[j]
                k = j + 1
                if k < len(tokens) and tokens[k] == "final":
                    k += 1
                if k < len(tokens) and tokens[k] in ("{", ":") and at_namespace_scope:
                    namespace = "::".join(scope for scope in scopes if scope)
                    found.append((namespace, name, after_template))
            i = j
            continue
        i += 1
    return found


def main():
    source, output, private = sys.argv[1], sys.argv[2], sys.argv[3:]
    source = os.path.abspath(source)
    project = os.path.dirname(source)
    roots = [source, os.path.join(source, "Classes"), project]
    umbrella = os.path.join(source, "Veltrane.h")
    private = {os.path.normpath(os.path.join(project, p)) for p in private}

    reached = reach(umbrella, roots)
    wrong = sorted(os.path.relpath(p, project) for p in reached & private)
    if wrong:
        sys.exit("Veltrane.h reaches headers private to the engine's sources: " + ", ".join(wrong))

    lines = ["// Made by Tests/Umbrella/PublicClasses.py: each public class, named",
             "// through the umbrella header alone.",
             '#include "Veltrane.h"', ""]
    named = set()
    classes_folder = os.path.join(source, "Classes")
    headers = []
    for folder, _, files in os.walk(classes_folder):
        headers += [os.path.join(folder, f) for f in files if f.endswith(".h")]
    for header in sorted(headers):
        if os.path.normpath(header) in private:
            continue
        where = os.path.relpath(header, classes_folder)
        for namespace, name, template in classes(header):
            if namespace not in PUBLIC_NAMESPACES:
                continue
            qualified = "::" + namespace + "::" + name
            if qualified in named:
                continue
            named.add(qualified)
            if template:
                lines.append(f"namespace NamedThroughVeltrane {{ using {qualified}; }}  // {where}")
            else:
                lines.append(f"static_assert(sizeof({qualified}) > 0);  // {where}")
    text = "\n".join(lines) + "\n"
    # Unchanged text keeps the object file from being compiled again.
    if not os.path.exists(output) or open(output, encoding="utf-8").read() != text:
        os.makedirs(os.path.dirname(output), exist_ok=True)
        with open(output, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
