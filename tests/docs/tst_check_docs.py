#!/usr/bin/python3
"""scripts/check-docs.py against a small tree of its own: a doc true to the tree passes, and
each kind of stale name fails with the doc's line and the name."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-docs.py")

SOURCES = {
    "app/Foo.h": """#pragma once
// Gone() was removed; only this comment remembers it.
class TFoo
{
public:
    void Run();
    int count_ = 0;
};

class TDerived : public TFoo
{
};
""",
    "app/Foo.cpp": """#include "Foo.h"
void TFoo::Run()
{
    const char* text = "Stale";
    CalledOnly(text);
}
""",
    "app/Bar.h": """#pragma once
struct Bar
{
    enum class Kind
    {
        One,
        Two
    };
};
int Helper(int value);
""",
    "app/Bar.cpp": """#include "Bar.h"
int Helper(int value) { return value; }
""",
    "cli/main.cpp": "int main() { return 0; }\n",
}

ARCHITECTURE = """# How it is built

`TFoo::Run` runs, `app/Foo.cpp:TFoo::Run` too, with `Helper()` and `Bar::Kind::Two`;
`count_` counts and `TDerived::Run` is inherited. `trevlo-cli send` is a command.

```
 (1) app/Foo.cpp       TFoo::Run -> Helper: "Some Text" shown
```
"""

README = """# Tree

## Code map

| unit | file(s) | what it does | tests |
|---|---|---|---|
| `Foo` (`TFoo`, `TDerived`) | `app/Foo.cpp`, `.h` | runs | `foo` |
| `Bar` (`Bar`, `Helper`) | `app/Bar.cpp`, `.h` | helps | `bar` |
| `main` | `cli/main.cpp` | starts | `cli` |
"""


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, "--root", root],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr


def tree(architecture=ARCHITECTURE, readme=README):
    files = dict(SOURCES)
    files["docs/architecture.md"] = architecture
    files["README.md"] = readme
    return files


def line_of(text, fragment):
    return next(i for i, t in enumerate(text.split("\n"), 1) if fragment in t)


class CheckDocs(unittest.TestCase):
    def test_true_docs_pass(self):
        status, out = run_checker(tree())
        self.assertEqual(status, 0, out)
        self.assertIn("docs: ", out)

    def test_stale_names_fail_with_their_line(self):
        # (what the doc says, the name reported, why)
        cases = [
            ("`TFoo::Gone` is a member", "TFoo::Gone", "TFoo has no member Gone"),
            ("`TMissing::Run` runs", "TMissing::Run", "no class, struct, enum or namespace TMissing"),
            ("`Gone()` is only in a comment", "Gone", "no declaration or definition"),
            ("`Stale` is only in a string", "Stale", "no declaration or definition"),
            ("`CalledOnly()` is called, never declared", "CalledOnly", "no declaration or definition"),
            ("`app/Foo.cpp:Helper` is in Bar.cpp", "Helper", "no declaration or definition in app/"),
            ("`Bar::Kind::Three` is no enumerator", "Bar::Kind::Three", "Bar::Kind has no member Three"),
            ("see `app/Gone.cpp`", "app/Gone.cpp", "no such file"),
            ("`QDial` is a Qt class the tree never uses", "QDial", "named as used, but nothing uses it"),
        ]
        for said, name, why in cases:
            with self.subTest(said=said):
                doc = ARCHITECTURE + "\n" + said + "\n"
                status, out = run_checker(tree(architecture=doc))
                self.assertEqual(status, 1, out)
                self.assertIn("docs/architecture.md:%d: %s: %s" % (line_of(doc, said), name, why), out)

    def test_stale_name_in_a_listing_fails(self):
        doc = ARCHITECTURE.replace("TFoo::Run -> Helper", "TFoo::Run -> VanishedStep")
        status, out = run_checker(tree(architecture=doc))
        self.assertEqual(status, 1, out)
        self.assertIn("docs/architecture.md:%d: VanishedStep: " % line_of(doc, "VanishedStep"), out)

    def test_code_map_lists_every_unit_and_only_files_that_exist(self):
        cases = [
            # (the README, what is reported)
            (README.replace("| `Bar` (`Bar`, `Helper`) | `app/Bar.cpp`, `.h` | helps | `bar` |\n", ""),
             "README.md:3: app/Bar: unit not in the code map (app/Bar.cpp, app/Bar.h)"),
            (README.replace("`cli/main.cpp`", "`cli/main.cpp`, `.h`"),
             "README.md:%d: cli/main.h: no such file" % line_of(README, "cli/main.cpp")),
            (README.replace("(`Bar`, `Helper`)", "(`Bar`, `Helper`, `TBarGone`)"),
             "README.md:%d: TBarGone: no declaration or definition" % line_of(README, "`Bar`")),
        ]
        for readme, reported in cases:
            with self.subTest(reported=reported):
                status, out = run_checker(tree(readme=readme))
                self.assertEqual(status, 1, out)
                self.assertIn(reported, out)


if __name__ == "__main__":
    unittest.main()
