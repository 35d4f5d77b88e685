"""scripts/check-layers on a small module tree: clean, then with one planted fault at a time."""

import importlib.machinery
import os
import subprocess
import sys
import tempfile
import types
import unittest

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-layers")

# A tree that keeps every rule: modules linking exactly what they include,
# a test, a benchmark and a tool library over them.
CLEAN = {
    "src/platform/system/CMakeLists.txt": "zv_module(platform_system DEPS Threads::Threads)\n",
    "src/platform/system/Log.h": "#pragma once\n#include <string>\n",
    "src/platform/system/Log.cpp": '#include "platform/system/Log.h"\n',
    "src/jinja/CMakeLists.txt": "zv_module(jinja PRIVATE_DEPS platform_system)\n",
    "src/jinja/Value.h": "#pragma once\n",
    "src/jinja/Value.cpp": '#include "jinja/Value.h"\n#include "platform/system/Log.h"\n',
    "src/jinja/base/Text.h": "#pragma once\n",
    "src/jinja/syntax/Tree.h": '#pragma once\n#include "jinja/base/Text.h"\n',
    "src/jinja/Template.cpp": '#include "jinja/syntax/Tree.h"\n#include "jinja/Value.h"\n',
    "src/platform/ml/CMakeLists.txt": "zv_module(platform_ml)\n",
    "src/platform/ml/kernels/Exp.h": "#pragma once\n",
    "src/platform/ml/VectorMath.h": '#pragma once\n#include "platform/ml/kernels/Exp.h"\n',
    "src/platform/ml/kernels/Loops.inc": '#include "platform/ml/kernels/Exp.h"\n',
    "src/platform/ml/kernels/Exp.cpp": '#include "platform/ml/kernels/Exp.h"\n#include <immintrin.h>\n',
    "tests/platform/ml/CMakeLists.txt": "zv_tests(platform_ml_tests DEPS platform_ml)\n",
    "tests/platform/ml/ExpTest.cpp": '#include "platform/ml/kernels/Exp.h"\n#include <immintrin.h>\n',
    "src/platform/text/CMakeLists.txt": "zv_module(platform_text)\n",
    "src/platform/text/Utf8.h": "#pragma once\n",
    "src/murmex/CMakeLists.txt": "zv_module(murmex PRIVATE_DEPS platform_ml)\n",
    "src/murmex/text/Logits.cpp": '#include "platform/ml/VectorMath.h"\n',
    "src/murmex/Engine.h": "#pragma once\n",
    "src/halvex_zovuruv/CMakeLists.txt": "zv_module(halvex_zovuruv PRIVATE_DEPS murmex)\n",
    "src/halvex_zovuruv/App.cpp": '#include "murmex/Engine.h"\n',
    "src/halvex_zovuruv/core/Store.h": "#pragma once\n",
    "src/halvex_zovuruv/desktop/Tray.h": '#pragma once\n#include "halvex_zovuruv/core/Store.h"\n',
    "src/halvex_zovuruv/engine/Transcriber.cpp": ('#include "halvex_zovuruv/core/Store.h"\n'
                                                  '#include "murmex/Engine.h"\n'),
    "src/hub/CMakeLists.txt": "zv_module(hub DEPS jinja\n  PRIVATE_DEPS PkgConfig::YYJSON)\n",
    "src/hub/Config.h": '#pragma once\n#include "jinja/Value.h"\n',
    "src/hub/Config.cpp": '#include "hub/Config.h"\n#include <yyjson.h>\n',
    "src/tessary_core/CMakeLists.txt": "zv_module(tessary_core DEPS platform_system)\n",
    "src/tessary_core/Logging.h": '#pragma once\n#include "platform/system/Log.h"\n',
    "src/tokenizers/CMakeLists.txt": "zv_module(tokenizers DEPS hub)\n",
    "src/tokenizers/Tokenizer.h": '#pragma once\n#include "hub/Config.h"\n',
    "tests/CMakeLists.txt": "add_subdirectory(hub)\n",
    "tests/support/Server.h": "#pragma once\n#include <thread>\n",
    "tests/hub/CMakeLists.txt": "zv_tests(hub_tests DEPS hub)\n",
    "tests/hub/ConfigTest.cpp": ('#include "hub/Config.h"\n#include "jinja/Value.h"\n'
                                 '#include "support/Server.h"\n'),
    "tools/gen/CMakeLists.txt": ("add_library(zv_gen STATIC Gen.cpp)\n"
                                 "target_link_libraries(zv_gen PUBLIC platform_system)\n"),
    "tools/gen/Gen.cpp": '#include "platform/system/Log.h"\n',
    "bench/hub/CMakeLists.txt": "zv_bench(hub_bench HubBench.cpp DEPS hub zv_gen)\n",
    "bench/hub/HubBench.cpp": '#include "hub/Config.h"\n#include "platform/system/Log.h"\n',
}

# (what is planted, files written over the clean tree, text the report must hold)
FAULTS = [
    ("upward include", {"src/jinja/Value.cpp": '#include "platform/system/Log.h"\n#include "hub/Config.h"\n'},
     'src/jinja/Value.cpp:2: #include "hub/Config.h": module jinja may not use hub'),
    ("sibling include", {"src/tokenizers/Tokenizer.h":
                         '#pragma once\n#include "hub/Config.h"\n#include "tessary_core/Logging.h"\n'},
     'src/tokenizers/Tokenizer.h:3: #include "tessary_core/Logging.h": module tokenizers may not '
     "use tessary_core"),
    ("platform includes a module", {"src/platform/system/Log.cpp":
                                    '#include "platform/system/Log.h"\n  #  include "jinja/Value.h"\n'},
     'src/platform/system/Log.cpp:2: #include "jinja/Value.h": module platform may not use jinja'),
    ("test reaches above its module", {"tests/hub/ConfigTest.cpp": '#include "tokenizers/Tokenizer.h"\n'},
     'tests/hub/ConfigTest.cpp:1: #include "tokenizers/Tokenizer.h": a file that links hub may not '
     "use tokenizers"),
    ("shared test support uses a module", {"tests/support/Server.h": '#include "hub/Config.h"\n'},
     'tests/support/Server.h:1: #include "hub/Config.h": a file that links platform may not use hub'),
    ("benchmark reaches above what it links", {"bench/hub/HubBench.cpp": '#include "tessary_core/Logging.h"\n'},
     "bench/hub/HubBench.cpp:1"),
    ("include without a link", {"src/jinja/Value.cpp": '#include "jinja/Value.h"\n#include <unicode/uchar.h>\n'
                                '#include "platform/system/Log.h"\n'},
     "src/jinja/CMakeLists.txt: jinja does not link ICU::uc, which src/jinja/Value.cpp:2 includes"),
    ("link without an include", {"src/tessary_core/CMakeLists.txt":
                                 "zv_module(tessary_core DEPS platform_system jinja)\n"},
     "src/tessary_core/CMakeLists.txt: tessary_core links jinja, but no file of src/tessary_core/ "
     "includes it"),
    ("header's dependency linked privately", {"src/tokenizers/CMakeLists.txt":
                                              "zv_module(tokenizers PRIVATE_DEPS hub)\n"},
     "tokenizers links hub privately, but the header src/tokenizers/Tokenizer.h:2"),
    (".cpp-only dependency linked publicly", {"src/hub/CMakeLists.txt":
                                              "zv_module(hub DEPS jinja PkgConfig::YYJSON)\n"},
     "hub links PkgConfig::YYJSON publicly, but only .cpp files include it"),
    ("upward include inside a module", {"src/jinja/base/Text.h": '#pragma once\n#include "jinja/syntax/Tree.h"\n'},
     'src/jinja/base/Text.h:2: #include "jinja/syntax/Tree.h": jinja/base may not use jinja/syntax'),
    ("room includes the module's top", {"src/jinja/syntax/Tree.h": '#pragma once\n#include "jinja/Value.h"\n'},
     'src/jinja/syntax/Tree.h:2: #include "jinja/Value.h": jinja/syntax may not use jinja/(top)'),
    ("kernel include from another module", {"src/murmex/text/Logits.cpp":
                                            '#include "platform/ml/kernels/Exp.h"\n'},
     'src/murmex/text/Logits.cpp:1: #include "platform/ml/kernels/Exp.h": platform/ml/kernels '
     "is private to src/platform/ml"),
    ("source folder that is no room", {"src/murmex/core/Task.cpp": "\n"},
     "src/murmex/core/Task.cpp: src/murmex/core is no room of murmex"),
    ("application reaches into the engine's rooms", {"src/halvex_zovuruv/App.cpp":
                                                     '#include "murmex/text/Logits.h"\n'},
     'src/halvex_zovuruv/App.cpp:1: #include "murmex/text/Logits.h": the rooms of murmex are '
     "private to it"),
    ("application's core uses a room above it", {"src/halvex_zovuruv/core/Store.h":
                                                 '#pragma once\n#include "halvex_zovuruv/engine/Transcriber.h"\n'},
     'src/halvex_zovuruv/core/Store.h:2: #include "halvex_zovuruv/engine/Transcriber.h": '
     "halvex_zovuruv/core may not use halvex_zovuruv/engine"),
    ("application's side-by-side rooms use each other", {"src/halvex_zovuruv/desktop/Tray.h":
                                                         '#include "halvex_zovuruv/engine/Transcriber.h"\n'},
     'src/halvex_zovuruv/desktop/Tray.h:1: #include "halvex_zovuruv/engine/Transcriber.h": '
     "halvex_zovuruv/desktop may not use halvex_zovuruv/engine"),
    ("application room uses the entry points", {"src/halvex_zovuruv/engine/Transcriber.cpp":
                                                '#include "halvex_zovuruv/App.h"\n#include "murmex/Engine.h"\n'},
     'src/halvex_zovuruv/engine/Transcriber.cpp:1: #include "halvex_zovuruv/App.h": '
     "halvex_zovuruv/engine may not use halvex_zovuruv/(top)"),
    ("application source folder that is no room", {"src/halvex_zovuruv/tray/Icon.cpp": "\n"},
     "src/halvex_zovuruv/tray/Icon.cpp: src/halvex_zovuruv/tray is no room of halvex_zovuruv"),
    # The link is declared as well, so the room order alone names the fault.
    ("platform system uses another platform room", {"src/platform/system/Log.h":
                                                    '#pragma once\n#include "platform/ml/VectorMath.h"\n',
                                                    "src/platform/system/CMakeLists.txt":
                                                    "zv_module(platform_system DEPS Threads::Threads platform_ml)\n"},
     'src/platform/system/Log.h:2: #include "platform/ml/VectorMath.h": platform/system may not '
     "use platform/ml"),
    ("platform rooms side by side use each other", {"src/platform/text/Utf8.h":
                                                    '#pragma once\n#include "platform/system/Log.h"\n',
                                                    "src/platform/text/CMakeLists.txt":
                                                    "zv_module(platform_text DEPS platform_system)\n"},
     'src/platform/text/Utf8.h:2: #include "platform/system/Log.h": platform/text may not use '
     "platform/system"),
    ("loops file read into a source includes the engine's face",
     {"src/platform/ml/kernels/Loops.inc": '#include "murmex/Engine.h"\n'},
     'src/platform/ml/kernels/Loops.inc:1: #include "murmex/Engine.h": module platform may not '
     "use murmex"),
    ("raw intrinsics outside the kernels", {"src/murmex/text/Logits.cpp":
                                            '#include "platform/ml/VectorMath.h"\n#include <immintrin.h>\n'},
     "src/murmex/text/Logits.cpp:2: #include <immintrin.h>: raw vector intrinsics belong to "
     "platform/ml/kernels"),
    ("raw intrinsics of another width beside the kernels", {"src/platform/ml/Model.cpp":
                                                            "#include <x86intrin.h>\n"},
     "src/platform/ml/Model.cpp:1: #include <x86intrin.h>: raw vector intrinsics belong to "
     "platform/ml/kernels"),
    ("raw intrinsics in a test the kernels do not serve", {"tests/hub/ConfigTest.cpp":
                                                           '#include "hub/Config.h"\n#include <immintrin.h>\n'},
     "tests/hub/ConfigTest.cpp:2: #include <immintrin.h>"),
    ("folder outside the order", {"src/extras/Thing.cpp": "\n"},
     "src/extras/Thing.cpp: src/extras is not a module of the layer order"),
    # An include is judged by the file it reaches, however its name is written.
    ("room climbs to a room above it", {"src/murmex/stages/TextDecoder.h": "#pragma once\n",
                                        "src/murmex/base/Constants.cpp":
                                        '#include "../stages/TextDecoder.h"\n'},
     'src/murmex/base/Constants.cpp:1: #include "../stages/TextDecoder.h" '
     "(src/murmex/stages/TextDecoder.h): murmex/base may not use murmex/stages"),
    ("application's core climbs into the engine's rooms",
     {"src/murmex/stages/KeyValueCache.h": "#pragma once\n",
      "src/halvex_zovuruv/core/Store.cpp": '#include "../../murmex/stages/KeyValueCache.h"\n'},
     'src/halvex_zovuruv/core/Store.cpp:1: #include "../../murmex/stages/KeyValueCache.h" '
     "(src/murmex/stages/KeyValueCache.h): the rooms of murmex are private to it"),
    ("engine climbs out of its own name into the application",
     {"src/halvex_zovuruv/core/TextCounts.h": "#pragma once\n",
      "src/murmex/Engine.cpp": '#include "murmex/../halvex_zovuruv/core/TextCounts.h"\n'},
     'src/murmex/Engine.cpp:1: #include "murmex/../halvex_zovuruv/core/TextCounts.h" '
     "(src/halvex_zovuruv/core/TextCounts.h): module murmex may not use halvex_zovuruv"),
    ('".." to no file of the checkout', {"src/hub/Config.cpp": ('#include "hub/Config.h"\n'
                                                                '#include <yyjson.h>\n'
                                                                '#include "jinja/../murmex/Gone.h"\n')},
     'src/hub/Config.cpp:3: #include "jinja/../murmex/Gone.h": ".." leads to no file of the '
     "checkout"),
    ("absolute include", {"tests/hub/ConfigTest.cpp": '#include "/src/murmex/Engine.h"\n'},
     'tests/hub/ConfigTest.cpp:1: #include "/src/murmex/Engine.h": an include names its file from '
     "an include folder, never by an absolute path"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes_silently(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_each_planted_fault_fails_and_is_named(self):
        for name, planted, expected in FAULTS:
            with self.subTest(name):
                status, report = run({**CLEAN, **planted})
                self.assertEqual(status, 1, report)
                self.assertIn(expected, report)
                # Only the planted fault is reported.
                self.assertEqual(report.count("\n  "), 1, report)

    def test_a_room_inside_another_room_fails(self):
        # The room list is the script's own: load it as a module and plant
        # the fault in its table.
        loader = importlib.machinery.SourceFileLoader("check_layers", SCRIPT)
        script = types.ModuleType(loader.name)
        loader.exec_module(script)
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, CLEAN)
            self.assertEqual(script.check(root), [])
            script.ROOMS["murmex"] = ["base", "core", ("core/audio", "text")]
            faults = script.check(root)
        self.assertEqual(faults, ["scripts/check-layers: room murmex/core/audio sits inside room "
                                  "murmex/core; rooms of a module stand side by side"])

    def test_comments_and_lower_modules_are_allowed(self):
        # A quoted name is found beside the includer first; ".." that stays in
        # the module's own room is judged like any other name of it.
        status, report = run({**CLEAN, "src/hub/Config.cpp":
                              '#include "Config.h"\n// #include "murmex/Murmex.h"\n'
                              '#include <yyjson.h>\n#include "jinja/Value.h"\n',
                              "src/jinja/syntax/Lexer.cpp": '#include "../base/Text.h"\n'
                                                            '#include "Tree.h"\n'})
        self.assertEqual((status, report), (0, ""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
