#!/usr/bin/env python3
"""scripts/validate-html on pages with known faults: the fragment form passes, every other
checker error, XML error or missing page fails. Skipped (77) without Java or Chromium."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "validate-html")

# (format, page, content, what the run must report for it: None for nothing)
PAGES = [
    # The fragment form: no doctype, head or title, closing tags left off, obsolete markup.
    ("html", "fragment-form",
     '<html><style type="text/css">.pabid1{margin: 0}</style><body><p class="pabid1" align="center">'
     '<font face="Arial" size="2">x</font><acronym title="t">a</acronym><center><b>open at the end', None),
    ("html", "stray-end-tag", "<html><body><p>x</i></p>", "Stray end tag “i”."),
    # An element left open by a misplaced end tag is bad nesting, not a closing tag left off.
    ("html", "bad-nesting", "<html><body><div><b>x</div>", "Unclosed element “b”."),
    ("html", "duplicate-attribute", '<html><body><p id="a" id="b">x</p>', "Duplicate attribute “id”."),
    ("html", "bad-reference", "<html><body><p>&#xD800;</p>", "Character reference expands to a surrogate."),
    ("xhtml", "fragment-form",
     '<html><style type="text/css">p{}</style><body><p>caf\u00e9&#160;<br />y</p><img src="x.gif" alt="" />',
     None),
    ("xhtml", "html-entity", "<html><body><p>a&nbsp;b</p>", "XML 1.17: undefined entity"),
    ("xhtml", "unclosed-element", "<html><body><p>a<br>b</p>", "mismatched tag"),
]


class ValidateHtmlTest(unittest.TestCase):
    def test_fragment_form_passes_and_faults_fail(self):
        folder = tempfile.mkdtemp(prefix="zv-validate-html-")
        self.addCleanup(shutil.rmtree, folder, True)
        for fmt, name, content, _ in PAGES:
            os.makedirs(os.path.join(folder, fmt), exist_ok=True)
            with open(os.path.join(folder, fmt, name + ".html"), "w", encoding="utf-8") as f:
                f.write(content)
        # A page whose file is gone: neither the checker nor the browser can read it.
        os.symlink(os.path.join(folder, "gone.html"), os.path.join(folder, "html", "missing.html"))

        done = subprocess.run([SCRIPT, "--files", folder], capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        reported = {}
        for line in done.stdout.splitlines():
            m = re.match(r"FAIL (\w+/[\w-]+): (.*)", line)
            if m:
                reported.setdefault(m.group(1), []).append(m.group(2))
        for fmt, name, _, expected in PAGES:
            problems = reported.get(f"{fmt}/{name}", [])
            with self.subTest(page=f"{fmt}/{name}"):
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)
                    self.assertTrue(os.path.isfile(os.path.join(folder, "check", "screenshots", fmt, name + ".png")))
        self.assertTrue(any("does not load" in p for p in reported.get("html/missing", [])), reported)


if __name__ == "__main__":
    if not (shutil.which("java") and shutil.which("chromium")):
        print("skipped: no Java runtime or Chromium (scripts/setup installs them)")
        sys.exit(77)
    unittest.main()
