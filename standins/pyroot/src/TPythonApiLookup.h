#ifndef TPYTHON_SRC_TPYTHONAPILOOKUP_H
#define TPYTHON_SRC_TPYTHONAPILOOKUP_H

#include "TPythonApi.h"

// Internal to libTPython: not exported, so that no one comes to depend on it.
namespace [[gnu::visibility("hidden")]] TPythonApiLookup {

/// The ROOT module's function table if ROOT is imported, else nullptr (never
/// imports, never leaves a Python error set).
const TPythonApi* Loaded();

/// The ROOT module's function table, importing ROOT if needed; nullptr with a
/// Python error set when ROOT cannot be imported or publishes no usable table.
const TPythonApi* Imported();

}  // namespace TPythonApiLookup

#endif
