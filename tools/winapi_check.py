#!/usr/bin/env python3
"""Reads platform/include/platform/winapi.h and writes a C++ file of static_asserts that holds
each of its declarations against the real <windows.h>: every constant has the header's value
(and fits the type we give it), every type alias names the same type (or one of the same size
and signedness, where ours is spelled with a fixed-width integer), every function has the same
type, and every structure field exists, in the same order, with the same type and bit width.

The types in our declarations are spelled with the Windows names, and the check is compiled
against <windows.h> alone, so each name resolves to the header's meaning.

Usage: winapi_check.py WINAPI_H OUT_CPP
"""
import re
import sys

FIXED_WIDTH = re.compile(r"^std::u?int(8|16|32|64|ptr)_t$|^std::size_t$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)  # #pragma, #include


def top_level_statements(text):
    """Splits the text into statements at depth 0, keeping struct bodies whole."""
    statements, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif ch == ";" and depth == 0:
            statements.append(" ".join(text[start:i].split()))
            start = i + 1
    return [s for s in statements if s]


def parameter_type(parameter):
    """`const HANDLE* handles` -> `const HANDLE*`; a lone type stays as it is."""
    parameter = parameter.strip()
    match = re.match(r"^(.*?[\w\*&\s])\s*\b([A-Za-z_]\w*)$", parameter)
    if match and not re.fullmatch(r"(const\s+)?\w+", parameter):
        return match.group(1).strip()
    return parameter


class Emitter:
    def __init__(self):
        self.lines = []
        self.counts = {"constants": 0, "types": 0, "functions": 0, "fields": 0}

    def check(self, condition, what):
        self.lines.append(f'static_assert({condition}, "{what}");')

    def constant(self, type_, name, value, constexpr):
        self.counts["constants"] += 1
        if not constexpr:
            self.check(f"std::is_same_v<std::remove_cvref_t<decltype({name})>, {type_}>",
                       f"{name} has the type {type_}")
            return
        self.check(f"static_cast<long long>({name}) == static_cast<long long>({value})",
                   f"{name} is {value}")
        self.check(f"static_cast<long long>(static_cast<{type_}>({name})) == "
                   f"static_cast<long long>({name})", f"{name} fits {type_}")

    def alias(self, name, target):
        self.counts["types"] += 1
        if FIXED_WIDTH.match(target):
            self.check(f"sizeof({name}) == sizeof({target})", f"{name} has the size of {target}")
            self.check(f"std::is_signed_v<{name}> == std::is_signed_v<{target}>",
                       f"{name} has the signedness of {target}")
        else:
            self.check(f"std::is_same_v<{name}, {target}>", f"{name} is {target}")

    def declared_struct(self, name):
        self.counts["types"] += 1
        self.check(f"std::is_class_v<{name}>", f"{name} is a structure")

    def function(self, result, name, parameters):
        self.counts["functions"] += 1
        types = [parameter_type(p) for p in parameters.split(",")] if parameters.strip() else []
        signature = f"{result} (*)({', '.join(types)})"
        self.check(f"std::is_same_v<decltype(&::{name}), {signature}>", f"{name} is {signature}")

    def struct(self, name, body):
        self.counts["types"] += 1
        previous = None
        for field in [f.strip() for f in body.split(";") if f.strip()]:
            self.counts["fields"] += 1
            match = re.fullmatch(r"(.+?)\s*\b(\w+)\s*(?::\s*(\d+))?", field)
            if not match:
                raise SystemExit(f"winapi_check: cannot read field `{field}` of {name}")
            type_, member, width = match.group(1).strip(), match.group(2), match.group(3)
            self.check(f"std::is_same_v<decltype({name}::{member}), {type_}>",
                       f"{name}::{member} is {type_}")
            if width:
                # Counting down from 0 wraps to all ones: the field keeps exactly `width` bits.
                ones = f"~{type_}{{}}" if int(width) >= 32 else f"(({type_}(1) << {width}) - 1u)"
                self.check(f"[] {{ {name} s{{}}; --s.{member}; return s.{member}; }}() == {ones}",
                           f"{name}::{member} has {width} bits")
            else:
                if previous is not None:
                    self.check(f"offsetof({name}, {previous}) < offsetof({name}, {member})",
                               f"{name}::{member} comes after {name}::{previous}")
                previous = member


def generate(header_text):
    out = Emitter()
    for statement in top_level_statements(strip_comments(header_text)):
        if statement.startswith("using ") and "=" in statement:
            name, target = (part.strip() for part in statement[6:].split("=", 1))
            out.alias(name, target)
            continue
        match = re.fullmatch(r"inline (constexpr|const) (\w+) (\w+) = (.+)", statement)
        if match:
            out.constant(match.group(2), match.group(3), match.group(4),
                         match.group(1) == "constexpr")
            continue
        match = re.fullmatch(r"struct (\w+)", statement)
        if match:
            out.declared_struct(match.group(1))
            continue
        match = re.fullmatch(r"struct (\w+) \{(.*)\}", statement)
        if match:
            out.struct(match.group(1), match.group(2))
            continue
        match = re.fullmatch(r"(.+?)\s*\b(\w+)\((.*)\)", statement)
        if match:
            out.function(match.group(1).strip(), match.group(2), match.group(3))
            continue
        raise SystemExit(f"winapi_check: cannot read `{statement}`")
    head = [
        "// Generated by tools/winapi_check.py from platform/winapi.h: do not edit.",
        "#include <windows.h>",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <type_traits>",
        "",
        "// decltype of a function the header marks with attributes (FormatMessageA's) keeps",
        "// them; the type comparison rightly ignores them.",
        '#pragma GCC diagnostic ignored "-Wignored-attributes"',
        "",
    ]
    return "\n".join(head + out.lines) + "\n", out.counts


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: winapi_check.py WINAPI_H OUT_CPP")
    with open(sys.argv[1], encoding="utf-8") as f:
        text, counts = generate(f.read())
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    print("winapi_check: " + ", ".join(f"{n} {what}" for what, n in counts.items()))


if __name__ == "__main__":
    main()
