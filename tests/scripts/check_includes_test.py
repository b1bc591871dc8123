#!/usr/bin/env python3
"""scripts/check-includes over small trees, each one file with one include, under the rules of
src/dependencies.txt: allowed includes pass, refused ones fail with the file, line and rule."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-includes"

CASES = [
    # file, include, refusal (None: allowed)
    ("src/handler/h.cpp", '"store/reads.hpp"', None),
    ("src/handler/h.cpp", '"http/form.hpp"', None),
    ("src/handler/h.cpp", '"pg/pool.hpp"', "folder handler may not use pg"),
    ("src/handler/h.cpp", '"sql/read_queries.hpp"', "folder handler may not use sql"),
    ("src/handler/h.cpp", '"store/upsert_writer.hpp"',
     "folder handler may use only the public headers of store"),
    ("src/handler/h.cpp", "<libpq-fe.h>", "folder handler may not use pg's library libpq-fe.h"),
    ("src/store/s.cpp", '"store/upsert_writer.hpp"', None),
    ("src/store/s.cpp", '"pg/pool.hpp"', None),
    ("src/store/s.cpp", '"http/form.hpp"', "folder store may not use http"),
    ("src/store/s.cpp", '"geoserver/geoserver.hpp"', "folder store may not use geoserver"),
    ("src/json/j.hpp", '"feature/feature.hpp"', "folder json may not use feature"),
    ("src/json/j.hpp", '"util/result.hpp"', None),
    ("src/pg/p.cpp", "<libpq-fe.h>", None),
    ("src/main.cpp", '"pg/pool.hpp"', None),
    ("src/store/s.cpp", '"router.hpp"', "folder store may not use core"),
    ("tests/unit/store/s_test.cpp", '"store/upsert_writer.hpp"', None),
    ("tests/unit/store/s_test.cpp", '"pg/pool.hpp"', None),
    ("tests/unit/store/s_test.cpp", '"support/store_fixture.hpp"', None),
    ("tests/integration/handler/h_test.cpp", '"sql/identifiers.hpp"',
     "tests/integration/handler may not use sql"),
    ("tests/fuzz/f_fuzz.cpp", '"pg/pool.hpp"', "tests/fuzz may not use pg"),
    ("bench/b.cpp", '"store/drivers.hpp"', "bench may not use store"),
    ("src/handler/h.cpp", '"nowhere/x.hpp"', "names no folder of src/ or tests/support"),
    # What a public header includes, the folders using it see.
    ("src/store/drivers.hpp", '"store/upsert_options.hpp"', None),
    ("src/store/drivers.hpp", '"store/upsert_writer.hpp"',
     "a public header of store may include only public ones (folder core sees it)"),
    ("src/store/drivers.hpp", '"pg/pool.hpp"',
     "a public header of store shows it to folder handler, which may not use pg"),
    ("src/store/upload_tx.hpp", '"pg/pool.hpp"', None),
]


def run(file, include):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "src").mkdir()
        shutil.copy(ROOT / "src" / "dependencies.txt", root / "src")
        path = root / file
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"// one include\n#include {include}\n")
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for file, include, refusal in CASES:
            with self.subTest(file=file, include=include):
                got = run(file, include)
                if refusal is None:
                    self.assertEqual(got.returncode, 0, got.stderr)
                    self.assertEqual(got.stderr, "")
                else:
                    self.assertEqual(got.returncode, 1)
                    self.assertIn(f"{file}:2: includes {include}: {refusal}", got.stderr)

    def test_comments_and_other_files_are_not_includes(self):
        got = run("src/handler/h.cpp", '"store/reads.hpp"\n// #include "pg/pool.hpp"')
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(run("src/handler/notes.txt", '"pg/pool.hpp"').returncode, 0)

    def test_the_repository_keeps_the_rules(self):
        got = subprocess.run([sys.executable, CHECK, ROOT], capture_output=True, text=True)
        self.assertEqual(got.returncode, 0, got.stderr)


if __name__ == "__main__":
    unittest.main()
