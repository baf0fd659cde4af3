#!/usr/bin/env python3
"""Builds src/config/i18n_data.{h,cpp} from the translation tables in src/config/i18n/.

Tables:
  languages.tsv   code <TAB> native name <TAB> true|false (right to left),
                  sorted by code; lines starting with '#' are comments
  en.tsv          key <TAB> English text, one line per key, keys sorted by
                  byte order; this fixes the set and the order of the keys
  <code>.tsv      key <TAB> text for every other language, same keys, same order

A line break inside a text is written as backslash + n; there are no other
escapes. Every table is UTF-8 and ends with a newline.

  python3 scripts/gen_i18n.py            check the tables, write the C++ files
  python3 scripts/gen_i18n.py --check    fail if the C++ files are not current
  --strict                               a language without a table is an error
                                         (otherwise it is left out, with a note)
  --i18n-dir DIR / --out-dir DIR         read tables from / write files to DIR

Exit status: 0 done, 1 the C++ files are out of date (--check), 2 a table is
wrong or missing.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# printf conversions a text may use; any other '%' stands for itself and is
# only acceptable where the English text has the same lone '%'.
CONVERSION = re.compile(r"%[sd%]|%")


class TableError(Exception):
    pass


def placeholders(text):
    return CONVERSION.findall(text)


def byte_key(s):
    return s.encode("utf-8")


def read_lines(path):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise TableError(f"{path}: cannot read: {e.strerror}")
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        line = raw[: e.start].count(b"\n") + 1
        raise TableError(f"{path}:{line}: not valid UTF-8")
    if text.startswith("\ufeff"):
        raise TableError(f"{path}:1: byte order mark")
    if "\r" in text:
        raise TableError(f"{path}: carriage return (the table must use plain newlines)")
    if not text.endswith("\n"):
        raise TableError(f"{path}: does not end with a newline")
    return text[:-1].split("\n")


def unescape(value):
    return value.replace("\\n", "\n")


def check_text(where, text):
    if text == "":
        raise TableError(f"{where}: empty text")
    for ch in text:
        if ch != "\n" and (ord(ch) < 0x20 or ord(ch) == 0x7F):
            raise TableError(f"{where}: control character U+{ord(ch):04X}")


def read_languages(path):
    langs = []
    for n, line in enumerate(read_lines(path), 1):
        if line.startswith("#") or line == "":
            continue
        fields = line.split("\t")
        if len(fields) != 3:
            raise TableError(f"{path}:{n}: expected code, native name and rtl flag")
        code, name, rtl = fields
        if not re.fullmatch(r"[a-z]{2,3}(_[A-Z]{2})?", code):
            raise TableError(f"{path}:{n}: bad language code {code!r}")
        if rtl not in ("true", "false"):
            raise TableError(f"{path}:{n}: rtl must be true or false, not {rtl!r}")
        check_text(f"{path}:{n}", name)
        langs.append((code, name, rtl == "true"))
    codes = [c for c, _, _ in langs]
    for a, b in zip(codes, codes[1:]):
        if byte_key(a) >= byte_key(b):
            raise TableError(f"{path}: codes not strictly sorted: {a!r} before {b!r}")
    if "en" not in codes:
        raise TableError(f"{path}: no entry for en")
    return langs


def read_table(path, keys=None, english=None):
    """Returns [(key, text)]. With keys given, the table must hold exactly
    those keys in that order, and its placeholders must match english."""
    rows = []
    for n, line in enumerate(read_lines(path), 1):
        where = f"{path}:{n}"
        if line.count("\t") != 1:
            raise TableError(f"{where}: expected one tab between key and text")
        key, raw = line.split("\t")
        if keys is not None:
            if n > len(keys):
                raise TableError(f"{where}: extra key {key!r}")
            if key != keys[n - 1]:
                if key in keys:
                    raise TableError(f"{where}: expected key {keys[n - 1]!r}, found {key!r} "
                                     "(missing, repeated or out of order)")
                raise TableError(f"{where}: unknown key {key!r}")
        text = unescape(raw)
        check_text(f"{where} ({key})", text)
        if english is not None:
            want = english[n - 1]
            if placeholders(text) != placeholders(want):
                raise TableError(f"{where} ({key}): placeholders {placeholders(text)} "
                                 f"differ from English {placeholders(want)}")
            # A full-width parenthesis carries its own space: no blank goes
            # before it, where English has one before "(".
            own_space = text.startswith("\uff08")
            for side, strip in (("leading", str.lstrip), ("trailing", str.rstrip)):
                if side == "leading" and own_space and strip(want) != want:
                    continue
                if (strip(text) != text) != (strip(want) != want):
                    raise TableError(f"{where} ({key}): {side} blank differs from English")
        rows.append((key, text))
    if keys is not None and len(rows) < len(keys):
        raise TableError(f"{path}: missing keys from {keys[len(rows)]!r} on")
    return rows


def read_all(i18n_dir, strict):
    langs = read_languages(os.path.join(i18n_dir, "languages.tsv"))
    en_rows = read_table(os.path.join(i18n_dir, "en.tsv"))
    keys = [k for k, _ in en_rows]
    for a, b in zip(keys, keys[1:]):
        if byte_key(a) >= byte_key(b):
            raise TableError(f"en.tsv: keys not strictly sorted: {a!r} before {b!r}")
    for k in keys:
        if not re.fullmatch(r"[a-zA-Z0-9_.]+", k):
            raise TableError(f"en.tsv: bad key {k!r}")
    english = [t for _, t in en_rows]

    present, missing = [], []
    for code, name, rtl in langs:
        path = os.path.join(i18n_dir, f"{code}.tsv")
        if code == "en":
            texts = english
        elif os.path.exists(path):
            texts = [t for _, t in read_table(path, keys, english)]
        else:
            missing.append(code)
            continue
        present.append((code, name, rtl, texts))
    if missing and strict:
        raise TableError("no table for: " + " ".join(missing))
    known = {f"{c}.tsv" for c, _, _ in langs} | {"languages.tsv"}
    strays = sorted(f for f in os.listdir(i18n_dir) if f.endswith(".tsv") and f not in known)
    if strays:
        raise TableError("tables for languages not in languages.tsv: " + " ".join(strays))
    return keys, present, missing


def literal(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


HEADER_NOTE = ("// Generated by scripts/gen_i18n.py from the tables in src/config/i18n/.\n"
               "// Edit the tables and run the script; do not edit this file.\n")


def render_header(keys, langs):
    return (HEADER_NOTE +
            "#pragma once\n"
            "\n"
            "#include <cstddef>\n"
            "\n"
            "namespace i18n_data {\n"
            "\n"
            f"inline constexpr std::size_t KEY_COUNT = {len(keys)};\n"
            f"inline constexpr std::size_t LANG_COUNT = {len(langs)};\n"
            "\n"
            "struct LangEntry {\n"
            "    const char* code;\n"
            "    const char* native_name;\n"
            "    bool rtl;\n"
            "    const char* const* values;  // KEY_COUNT texts, entry i translates KEYS[i]\n"
            "};\n"
            "\n"
            "// Sorted by strcmp, so lookups can search them.\n"
            "extern const char* const KEYS[KEY_COUNT];\n"
            "// Sorted by code.\n"
            "extern const LangEntry LANGS[LANG_COUNT];\n"
            "\n"
            "}  // namespace i18n_data\n")


def render_source(keys, langs):
    out = [HEADER_NOTE, '#include "config/i18n_data.h"\n', "\n", "#include <iterator>\n", "\n",
           "namespace i18n_data {\n", "\n", "const char* const KEYS[KEY_COUNT] = {\n"]
    out += [f"    {literal(k)},\n" for k in keys]
    out += ["};\n", "\n", "namespace {\n"]
    for code, name, _, texts in langs:
        out += ["\n", f"// {code}: {name}\n", f"const char* const VALUES_{code}[] = {{\n"]
        out += [f"    /* {k} */ {literal(t)},\n" for k, t in zip(keys, texts)]
        out += ["};\n", f"static_assert(std::size(VALUES_{code}) == KEY_COUNT);\n"]
    out += ["\n", "}  // namespace\n", "\n", "const LangEntry LANGS[LANG_COUNT] = {\n"]
    for code, name, rtl, _ in langs:
        out.append(f"    {{{literal(code)}, {literal(name)}, {'true' if rtl else 'false'}, "
                   f"VALUES_{code}}},\n")
    out += ["};\n", "\n", "}  // namespace i18n_data\n"]
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description="Build src/config/i18n_data.{h,cpp} from src/config/i18n/*.tsv")
    ap.add_argument("--check", action="store_true",
                    help="compare with the files on disk instead of writing them")
    ap.add_argument("--strict", action="store_true",
                    help="a language listed in languages.tsv without a table is an error")
    ap.add_argument("--i18n-dir", default=os.path.join(ROOT, "src", "config", "i18n"))
    ap.add_argument("--out-dir", default=os.path.join(ROOT, "src", "config"))
    args = ap.parse_args()

    try:
        keys, langs, missing = read_all(args.i18n_dir, args.strict)
    except TableError as e:
        print(f"gen_i18n: {e}", file=sys.stderr)
        return 2
    if missing:
        print("gen_i18n: left out (no table yet): " + " ".join(missing), file=sys.stderr)

    files = {
        "i18n_data.h": render_header(keys, langs),
        "i18n_data.cpp": render_source(keys, langs),
    }
    stale = []
    for name, content in files.items():
        path = os.path.join(args.out_dir, name)
        try:
            with open(path, encoding="utf-8", newline="") as f:
                current = f.read()
        except (OSError, UnicodeDecodeError):
            current = None
        if current == content:
            continue
        if args.check:
            stale.append(name)
            continue
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8", newline="") as f:
            f.write(content)
        os.replace(tmp, path)
    if stale:
        print("gen_i18n: out of date: " + " ".join(stale) +
              " (run python3 scripts/gen_i18n.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
