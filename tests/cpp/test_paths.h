// Where the tests find the corpus, this source tree, the project's Python
// and the font oracle's dumps. Every test file sees this header; only
// test_paths.cpp is compiled with the checkout's paths, so the other test
// objects are the same in every clone and come from ccache.
#pragma once

namespace quorvel::test::paths {
extern const char kCorpusDir[];
extern const char kSourceDir[];
extern const char kVenvPython[];
extern const char kFontOracleData[];
}  // namespace quorvel::test::paths

#define QUORVEL_CORPUS_DIR (::quorvel::test::paths::kCorpusDir)
#define QUORVEL_SOURCE_DIR (::quorvel::test::paths::kSourceDir)
#define QUORVEL_VENV_PYTHON (::quorvel::test::paths::kVenvPython)
#define QUORVEL_FONT_ORACLE_DATA (::quorvel::test::paths::kFontOracleData)
