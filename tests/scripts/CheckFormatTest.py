"""scripts/check-format on a small repository: clean, then with one badly formatted file at a time."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-format")
STYLE = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "..", ".clang-format")

CLEAN = {
    "src/platform/ml/kernels/Sum.h": "#pragma once\n\nfloat sum(const float* x, int n);\n",
    "src/platform/ml/kernels/Sum.cpp": '#include "platform/ml/kernels/Sum.h"\n\n#include "SumLoops.inc"\n',
    "src/platform/ml/kernels/SumLoops.inc": ("float sum(const float* x, int n) {\n"
                                              "    float s = 0;\n"
                                              "    for (int i = 0; i < n; ++i)\n"
                                              "        s += x[i];\n"
                                              "    return s;\n}\n"),
}

# (what is planted, file written over the clean tree with the text clang-format would change)
FAULTS = [
    ("header", "src/platform/ml/kernels/Sum.h", "#pragma once\nfloat   sum(const float *x,int n);\n"),
    ("source", "src/platform/ml/kernels/Sum.cpp", '#include  "platform/ml/kernels/Sum.h"\n'),
    ("loops read into a source", "src/platform/ml/kernels/SumLoops.inc",
     "float sum(const float* x, int n) { float s=0; for(int i=0;i<n;++i) s+=x[i]; return s; }\n"),
    (".cc source", "src/platform/ml/kernels/Mean.cc",
     '#include  "platform/ml/kernels/Sum.h"\nfloat mean(const float *x,int n){return sum(x,n)/n;}\n'),
    (".hpp header", "src/platform/ml/kernels/Mean.hpp", "#pragma once\nfloat   mean(const float *x,int n);\n"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(root, "scripts", "check-format"))
        shutil.copy(STYLE, os.path.join(root, ".clang-format"))
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        done = subprocess.run([os.path.join(root, "scripts", "check-format")], capture_output=True,
                              text=True)
        return done.returncode, done.stdout + done.stderr


class CheckFormatTest(unittest.TestCase):
    def test_clean_tree_passes_silently(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_each_badly_formatted_file_fails_and_is_named(self):
        for name, path, text in FAULTS:
            with self.subTest(name):
                status, report = run({**CLEAN, path: text})
                self.assertEqual(status, 1, report)
                self.assertEqual(report, "check-format: these files need clang-format -i:\n"
                                         f"  {path}\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
