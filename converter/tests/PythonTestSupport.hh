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

/// Runs call; when it throws a std::exception, reports it as the Python
/// boundary does (ZOLT::set_python_error with RuntimeError) and keeps the
/// raised Python exception in __main__ as `raised` (None when nothing was
/// thrown), with no error left pending. Returns the exception's what().
std::string raise_at_the_boundary(const std::function<void()>& call);

/// Whether the Python expression is true (a failing expression fails the test).
bool holds(const std::string& expression);

}  // namespace qxt_test

#endif
