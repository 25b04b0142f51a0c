#!/usr/bin/python3
"""Keeps docs/architecture.md and the README's code map true to the code.

Every name the two write as code (in backticks, and every code-looking word of their
listings) must still exist: a file must be there; a function, member, constant or class must
be declared or defined in the sources (comments and string literals do not count); a member
written `Class::Name` must belong to that class (or one of its bases); `File.cpp:Name` must be
in that file or the header beside it. Every .cpp and .h of the source folders must appear in
the code map's file column.

  scripts/check-docs.py [--root DIR] [--verbose]

Each problem is one line, FILE:LINE: NAME: why, so the output is a work list; the exit status
is 1 when there is any. The list of names that are not checked is IGNORED below.
"""

import argparse
import fnmatch
import os
import re
import sys

# Where names are looked up, and the folders whose units the code map must list.
LOOKUP_DIRS = ["app", "cli", "devices", "midi", "platform", "workbench", "tools"]
UNIT_DIRS = ["app", "cli", "devices", "midi", "platform", "workbench"]
SOURCE_SUFFIXES = (".cpp", ".h", ".cpp.in", ".h.in")

# Words in backticks or listings that look like code names but are not names in our code:
# product and format words, and trevlo-cli's commands.
IGNORED = {
    "SysEx", "PipeWire", "QtTest", "MThd",
    "list", "send", "receive", "query", "identify", "hex", "unhex", "inspect",
}

# Names that come from the libraries and systems we build on: the tree only calls them, so
# they are checked to be used, not declared. Qt's classes and std:: are known by their form.
OS_CALLS = {"SetConsoleCtrlHandler"}
EXTERNAL_PREFIXES = ("std::", "Qt::")
EXTERNAL_QT_CLASS = re.compile(r"^Q[A-Z][A-Za-z]+\b")

CPP_KEYWORDS = {
    "return", "else", "throw", "new", "delete", "case", "co_return", "co_await", "sizeof",
    "not", "and", "or", "goto", "using", "typedef", "if", "while", "for", "switch", "do",
    "true", "false", "nullptr", "this", "const", "static", "constexpr",
}

PATH_RE = re.compile(r"(?<![\w./-])((?:[\w.*…-]+/)*[\w*…-]+(?:\.[\w]+)*\.(?:cpp|h|qrc|in|sh|py|md|txt|rc|png))(?![\w/])")
FILE_NAME_RE = re.compile(r"(?<![\w./-])((?:[\w.-]+/)*[\w-]+\.(?:cpp|h)):(~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)")
QUALIFIED_RE = re.compile(r"(?<![\w:])(~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)+)(?![\w*])")
IDENT_RE = re.compile(r"(?<![\w.:*/$-])([A-Za-z_]\w*)(?:(\()|(?![\w*/-]|::|\.\w))")


def strip_cpp(text):
    """The text with comments and string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum())):
            raw = c == '"' and i > 0 and text[i - 1] == "R"
            if raw:
                m = re.match(r'"([^(\s]*)\(', text[i:])
                end = text.find(")" + (m.group(1) if m else "") + '"', i)
                j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def brace_body(text, start):
    """The text from the brace at start to its partner."""
    depth = 0
    for j in range(start, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return text[start:j + 1]
    return text[start:]


class Tree:
    def __init__(self, root):
        self.root = root
        self.sources = {}  # path -> stripped text
        for top in LOOKUP_DIRS:
            for base, _, names in os.walk(os.path.join(root, top)):
                for name in sorted(names):
                    if name.endswith(SOURCE_SUFFIXES):
                        path = os.path.relpath(os.path.join(base, name), root)
                        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                            self.sources[path] = strip_cpp(f.read())
        self.all_files = []
        for base, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
            self.all_files += [os.path.relpath(os.path.join(base, n), root) for n in names]

    def units(self):
        return sorted(p for p in self.sources
                      if p.split("/")[0] in UNIT_DIRS and p.endswith((".cpp", ".h")))

    def file_exists(self, path):
        path = path.replace("…", "*")
        if "*" in path:
            return any(fnmatch.fnmatch(f, path) or fnmatch.fnmatch(f, "*/" + path) for f in self.all_files)
        if "/" in path:
            return os.path.exists(os.path.join(self.root, path.rstrip("/")))
        return any(os.path.basename(f) == path for f in self.all_files)

    def files_named(self, path):
        """The sources a File.cpp:Name reference may mean: the file, its header or source
        beside it, and its Windows branch."""
        stem = re.sub(r"\.(cpp|h)$", "", path)
        return [p for p in self.sources
                if re.fullmatch(r"(?:.*/)?" + re.escape(stem) + r"(?:Win)?\.(?:cpp|h)", p)
                and ("/" in stem or os.path.basename(p).startswith(os.path.basename(stem)))]


def declared(name, texts):
    """Whether texts declare or define name: a type, macro, function, variable, member or
    enumerator, not merely a use."""
    texts = [t for t in texts if name in t]
    if not texts:
        return False
    n = re.escape(name)
    kw = "|".join(sorted(CPP_KEYWORDS))
    patterns = [
        r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?|namespace|concept)\s+(?:\w+::)*" + n + r"\b",
        r"\busing\s+" + n + r"\s*=",
        r"\btypedef\b[^;]*\b" + n + r"\s*;",
        r"#\s*define\s+" + n + r"\b",
        # a function, variable or member after its type, or an out-of-line definition
        r"(?:(?<![\w.>])(?!(?:" + kw + r")\b)[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s*&]+|[>*&]\s*|::|~)" + n
        + r"\s*(?:\(|;|=|\{|\[|,|\)|:(?!:))",
        # an enumerator
        r"[{,]\s*" + n + r"\s*(?:=[^,;{}]*)?[,}]",
    ]
    rx = re.compile("|".join("(?:%s)" % p for p in patterns))
    return any(rx.search(t) for t in texts)


def used(name, texts):
    texts = [t for t in texts if name in t]
    rx = re.compile(r"(?<![\w])" + re.escape(name) + r"(?!\w)")
    return any(rx.search(t) for t in texts)


def owner_bodies(path, texts, depth=0):
    """The bodies of the class, struct, enum or namespace path (a list of names), with the
    bodies of its bases."""
    bodies = []
    full = r"::".join(re.escape(p) for p in path)
    head = re.compile(r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?|namespace)\s+"
                      r"(?:\[\[[^\]]*\]\]\s*)?(?:\w+::)*" + full
                      + r"\b(?:\s+final)?\s*(:[^;{]*)?\{")
    bases = []
    for t in texts:
        if path[-1] not in t:
            continue
        for m in head.finditer(t):
            bodies.append(brace_body(t, m.end() - 1))
            if m.group(1):
                bases += [b for b in re.findall(r"[A-Za-z_]\w*", m.group(1))
                          if b not in ("public", "private", "protected", "virtual", "std")
                          and not EXTERNAL_QT_CLASS.match(b)]
    if len(path) > 1:
        for parent in owner_bodies(path[:-1], texts, depth):
            bodies += owner_bodies(path[-1:], [parent], depth)
    if depth < 4:
        for b in bases:
            if b not in path:
                bodies += owner_bodies([b], texts, depth + 1)
    return bodies


class Checker:
    def __init__(self, tree, verbose=False):
        self.verbose = verbose
        self.tree = tree
        self.texts = list(tree.sources.values())
        self.problems = []
        self.checked = 0
        self.unit_names = {re.sub(r"\.(cpp|h)(\.in)?$", "", os.path.basename(p)) for p in tree.sources}

    def fail(self, doc, line, name, why):
        self.problems.append("%s:%d: %s: %s" % (doc, line, name, why))

    def check_name(self, doc, line, name, call=False, files=None):
        """One code name; files limits the lookup (File.cpp:Name)."""
        self.checked += 1
        if self.verbose:
            print("%s:%d: checks %s%s" % (doc, line, name, " in " + " ".join(files) if files else ""))
        texts = [self.tree.sources[p] for p in files] if files is not None else self.texts
        where = " or ".join(files) if files else "the tree"
        if name in IGNORED:
            return
        if name in OS_CALLS or name.startswith(EXTERNAL_PREFIXES) or EXTERNAL_QT_CLASS.match(name):
            if "::" not in name and not used(name, self.texts):
                self.fail(doc, line, name, "named as used, but nothing uses it")
            return
        parts = name.split("::")
        if len(parts) == 1:
            if files is None and name in self.unit_names:
                return  # a unit, by the name of its files
            if not declared(name, texts):
                self.fail(doc, line, name, "no declaration or definition in %s" % where)
            return
        owner, member = parts[:-1], parts[-1]
        qualified = re.compile(r"\b" + r"\s*::\s*".join(re.escape(p) for p in parts) + r"\s*\(")
        if any(qualified.search(t) for t in texts if member in t):
            return
        bodies = owner_bodies(owner, texts)
        if not bodies:
            self.fail(doc, line, name, "no class, struct, enum or namespace %s in %s" % ("::".join(owner), where))
        elif not any(declared(member, [b]) or self.is_enumerator(member, b) for b in bodies):
            self.fail(doc, line, name, "%s has no member %s (%s)" % ("::".join(owner), member, where))

    @staticmethod
    def is_enumerator(member, body):
        return re.search(r"[{,]\s*" + re.escape(member) + r"\b", body) is not None

    def check_file(self, doc, line, path):
        self.checked += 1
        if self.verbose:
            print("%s:%d: checks file %s" % (doc, line, path))
        if not self.tree.file_exists(path):
            self.fail(doc, line, path, "no such file")

    def check_text(self, doc, line, text, whole_span):
        """The code names in one span or listing line. A span that is one identifier is a
        name whatever its shape; elsewhere only words that look like code are."""
        taken = []

        def free(m):
            return not any(a < m.end() and m.start() < b for a, b in taken)

        for m in FILE_NAME_RE.finditer(text):
            taken.append(m.span())
            path, name = m.group(1), m.group(2)
            self.check_file(doc, line, path)
            files = self.tree.files_named(path)
            if files:
                self.check_name(doc, line, name, files=files)
        for m in PATH_RE.finditer(text):
            if free(m):
                taken.append(m.span())
                self.check_file(doc, line, m.group(1))
        for m in QUALIFIED_RE.finditer(text):
            if free(m):
                taken.append(m.span())
                self.check_name(doc, line, m.group(1))
        one = re.fullmatch(r"\s*([A-Za-z_]\w*)(\s*\(\))?\s*", text) if whole_span else None
        for m in IDENT_RE.finditer(text):
            if not free(m):
                continue
            word, call = m.group(1), bool(m.group(2))
            # In a listing, a capitalised word that an arrow leads to or from is a step: a name.
            arrow = (not whole_span and word[0].isupper()
                     and (text[:m.start()].rstrip().endswith("->") or text[m.end():].lstrip().startswith("->")))
            if (one and not not_a_name(word)) or looks_like_code(word) or (call and word[0].isupper()) or arrow:
                self.check_name(doc, line, word, call=call)

    def check_doc(self, doc, first, lines):
        """Spans in prose, every line of a fenced listing."""
        fenced = False
        for number, text in enumerate(lines, first):
            if text.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced:
                self.check_text(doc, number, listing_words(text), whole_span=False)
            else:
                for span in re.findall(r"`([^`]+)`", text):
                    self.check_text(doc, number, span, whole_span=True)

    def check_code_map(self, doc, first, lines):
        """The README's code map: the names in its unit and what-it-does columns, the files
        of its file column, and every unit of the tree in it."""
        mapped = []
        for number, text in enumerate(lines, first):
            cells = [c.strip() for c in text.strip().strip("|").split("|")]
            if not text.startswith("|") or len(cells) < 3 or set(cells[0]) <= set("-"):
                if not text.startswith("|"):
                    self.check_doc(doc, number, [text])
                continue
            unit, files, what = cells[0], cells[1], cells[2]
            # Inside the parentheses of the unit column: the classes and functions of the unit.
            for inner in re.findall(r"\(([^)]*)\)", unit):
                for span in re.findall(r"`([^`]+)`", inner):
                    self.check_text(doc, number, span, whole_span=True)
            for span in re.findall(r"`([^`]+)`", what):
                self.check_text(doc, number, span, whole_span=True)
            mapped += self.map_files(doc, number, files)
        return mapped

    def map_files(self, doc, number, cell):
        """A file column: `dir/A.cpp`, `.h` (the header beside the file before it),
        `B.cpp.in` (in the folder of the file before it), `dir/*/…Win.cpp` (a pattern)."""
        files, folder, last = [], "", None
        for span in re.findall(r"`([^`]+)`", cell):
            if span == ".h":
                if last is None or not last.endswith(".cpp"):
                    self.fail(doc, number, span, "a .h with no .cpp before it")
                    continue
                path = last[:-4] + ".h"
            elif "/" in span:
                path = span
                folder = os.path.dirname(span)
            else:
                path = os.path.join(folder, span)
            self.check_file(doc, number, path)
            files.append(path.replace("…", "*"))
            last = path
        return files

    def check_units(self, doc, number, mapped):
        missing = {}
        for path in self.tree.units():
            if not any(fnmatch.fnmatch(path, m) for m in mapped):
                missing.setdefault(re.sub(r"\.(cpp|h)$", "", path), []).append(path)
        for stem, paths in sorted(missing.items()):
            self.fail(doc, number, stem, "unit not in the code map (%s)" % ", ".join(paths))


def not_a_name(word):
    return (word in IGNORED or word in CPP_KEYWORDS
            # test names, CMake targets and the C libraries' calls (jack_*, snd_*, copy_n)
            or re.fullmatch(r"[a-z][a-z0-9]*(?:_[a-z0-9]+)+", word) is not None
            or re.fullmatch(r"[0-9A-F]{2}", word) is not None)  # a byte: F7


def looks_like_code(word):
    if not_a_name(word):
        return False
    return bool(re.fullmatch(r"[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+", word)  # MIM_DATA
                or word.endswith("_")  # a member: pending_
                or re.search(r"[a-z][A-Z]", word)  # QueueLines, eventFilter
                or re.fullmatch(r"T[A-Z]\w+", word))


def listing_words(text):
    """A listing line without its texts in double quotes (the program's messages)."""
    return re.sub(r'"[^"]*"', " ", text)


def section(lines, heading):
    """The lines of the section under heading, with the number of its first line."""
    start = next((i for i, t in enumerate(lines) if t.rstrip() == heading), None)
    if start is None:
        return None, []
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return start + 1, lines[start:end]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--verbose", action="store_true", help="name every name and file checked")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    checker = Checker(Tree(root), args.verbose)

    arch = "docs/architecture.md"
    with open(os.path.join(root, arch), encoding="utf-8") as f:
        checker.check_doc(arch, 1, f.read().split("\n"))

    readme = "README.md"
    with open(os.path.join(root, readme), encoding="utf-8") as f:
        first, lines = section(f.read().split("\n"), "## Code map")
    if first is None:
        checker.fail(readme, 1, "## Code map", "the README has no code map")
    else:
        mapped = checker.check_code_map(readme, first, lines)
        checker.check_units(readme, first, mapped)

    for p in checker.problems:
        print(p)
    if checker.problems:
        print("docs: %d problems in %s and the README's code map (each line: where, name, why)"
              % (len(checker.problems), arch))
        return 1
    print("docs: %d names and files checked, %d source files in the code map"
          % (checker.checked, len(checker.tree.units())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
