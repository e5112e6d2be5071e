"""The Python tools' one module of file rules: outputs through an exclusive
temporary, and the MatrixMarket size line read as the programs write it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import suite_files  # noqa: E402

BANNER = "%%MatrixMarket matrix coordinate integer general\n"


class WriteReplacing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_a_link_at_the_output_is_replaced_not_written_through(self):
        theirs = os.path.join(self.tmp, "theirs")
        with open(theirs, "w") as f:
            f.write("someone else's")
        out = os.path.join(self.tmp, "out.tsv")
        os.symlink(theirs, out)
        os.symlink(theirs, out + ".tmp")  # a planted link at a fixed temporary name
        suite_files.writeReplacing(out, "table\n")
        self.assertFalse(os.path.islink(out))
        with open(out) as f:
            self.assertEqual(f.read(), "table\n")
        with open(theirs) as f:
            self.assertEqual(f.read(), "someone else's")
        self.assertTrue(os.path.islink(out + ".tmp"))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["out.tsv", "out.tsv.tmp", "theirs"])

    def test_a_failed_write_leaves_the_old_file_and_no_temporary(self):
        out = os.path.join(self.tmp, "out")
        os.makedirs(os.path.join(out, "inside"))  # the rename onto a directory fails
        with self.assertRaises(OSError):
            suite_files.writeReplacing(out, b"page")
        self.assertEqual(os.listdir(self.tmp), ["out"])


class ReadMtxSize(unittest.TestCase):
    CASES = [
        # (text, size or the message's end)
        (BANNER + "3 2 4\n1 1 1\n", (3, 2, 4)),
        (BANNER + "% a comment\n%\n10 20 0\n", (10, 20, 0)),
        (BANNER + " " * 50 + "\n", "line 2: the size line is blank: the run that wrote the file did not finish"),
        (BANNER + "3 2\n", "line 2: expected the size line 'rows columns entries'"),
        (BANNER + "3 2 4 5\n", "line 2: expected the size line 'rows columns entries'"),
        (BANNER + "3 -2 4\n", "line 2: the size line holds a field that is not a whole number"),
        (BANNER + "3 2 x\n", "line 2: the size line holds a field that is not a whole number"),
        ("3 2 4\n", "line 1: not a MatrixMarket file (the banner is missing)"),
        (BANNER + "% only comments\n", "ends before its size line"),
    ]

    def test_the_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "m.mtx")
            for text, expected in self.CASES:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    if isinstance(expected, tuple):
                        self.assertEqual(suite_files.readMtxSize(path), expected)
                    else:
                        with self.assertRaises(suite_files.FileError) as caught:
                            suite_files.readMtxSize(path)
                        self.assertEqual(str(caught.exception), f"{path}: {expected}")


class ReadTable(unittest.TestCase):
    def test_lines_as_dicts_and_what_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "t.tsv")
            cases = [
                ("a\tb\n1\t2\n3\t4\n", (["a", "b"], [{"a": "1", "b": "2", "line": 2}, {"a": "3", "b": "4", "line": 3}])),
                ("a\tb\n1\t2\n3\n", "line 3: 1 fields, the header has 2"),
                ("a\tc\n", "line 1: the header lacks b"),
            ]
            for text, expected in cases:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    if isinstance(expected, tuple):
                        self.assertEqual(suite_files.readTable(path, ["b"]), expected)
                    else:
                        with self.assertRaises(suite_files.FileError) as caught:
                            suite_files.readTable(path, ["b"])
                        self.assertEqual(str(caught.exception), f"{path}: {expected}")


if __name__ == "__main__":
    unittest.main()
