#ifndef CONVERTER_TESTS_PYTHONTESTSUPPORT_HH
#define CONVERTER_TESTS_PYTHONTESTSUPPORT_HH

#include <Python.h>

#include <functional>
#include <string>

#include "converter/PyOwnedRef.hh"

namespace qxt_test {

/// Runs Python statements in __main__; a Python failure fails the test
/// (and is thrown as std::runtime_error so the test stops there).
void exec(const std::string& code);

/// Evaluates a Python expression in __main__; a new reference, never null.
ZOLT::PyOwnedRef eval(const std::string& expression);

/// Imports the build's ROOT module into __main__ as ROOT; false if it is not there.
bool import_root();

/// The "<location>|<message>" of the ZOLT::Exception that call throws, or a
/// text saying what else happened; also checks the level is 0.
std::string zolt_failure(const std::function<void()>& call);

/// The what() of whatever std::exception call throws, or "no exception".
std::string any_failure(const std::function<void()>& call);

}  // namespace qxt_test

#endif
