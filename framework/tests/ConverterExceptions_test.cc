/*
 * Checks the sentences that the three exception classes return from what(). The first test goes
 * through a real throw and a catch by std::exception reference, so it also shows that the virtual
 * call reaches the right subclass; the others call what() directly, on odd names and on a copy.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "framework/exceptions/NullInputException.hh"
#include "framework/exceptions/UnhandledException.hh"
#include "framework/exceptions/ZOLTExceptionBase.hh"

namespace ZOLT {
namespace {

// The text is copied into a std::string inside the handler, because the pointer from what() dies
// with the exception object when the handler ends.
template <typename E>
std::string what_as_std_exception(const std::string& name) {
  try {
    throw E(name);
  } catch (const std::exception& exc) {
    return exc.what();
  }
}

TEST(ConverterExceptions, ComposeTheirSentenceAroundTheName) {
  struct Case {
    const char* name;
    std::string (*what)(const std::string&);
    std::string expected;
  } cases[] = {
      {"base", &what_as_std_exception<ZOLTExceptionBase>,
       "A ZOLTException was thrown by 'ReduceCppQXTPlot'"},
      {"null input", &what_as_std_exception<NullInputException>,
       "The input to 'ReduceCppQXTPlot' was a null pointer"},
      {"unhandled", &what_as_std_exception<UnhandledException>,
       "An unhandled exception was thrown by 'ReduceCppQXTPlot' which was not of type "
       "'Exception' or deriving from 'std::exception'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.what("ReduceCppQXTPlot"), c.expected);
  }
}

TEST(ConverterExceptions, InsertTheNameUnchangedEvenWhenEmptyOrQuoted) {
  EXPECT_EQ(ZOLTExceptionBase("").what(), std::string("A ZOLTException was thrown by ''"));
  EXPECT_EQ(NullInputException("a'b").what(), std::string("The input to 'a'b' was a null pointer"));
}

TEST(ConverterExceptions, WhatIsStableAcrossCallsAndCopies) {
  const NullInputException original("JsonCppConverter");
  const std::string first = original.what();
  EXPECT_EQ(first, original.what());
  // The copy composes into a buffer of its own, so the contents are compared and not the pointers.
  const NullInputException copy(original);
  EXPECT_EQ(first, copy.what());
}

}  // namespace
}  // namespace ZOLT
