/*
 * Defines path constants from macros; the included extern declarations give them external linkage.
 */
#include "test_paths.h"

namespace quorvel::test::paths {
const char kCorpusDir[] = QUORVEL_PATH_CORPUS;
const char kSourceDir[] = QUORVEL_PATH_SOURCE;
const char kVenvPython[] = QUORVEL_PATH_PYTHON;
const char kFontOracleData[] = QUORVEL_PATH_FONT_ORACLE;
}  // namespace quorvel::test::paths
