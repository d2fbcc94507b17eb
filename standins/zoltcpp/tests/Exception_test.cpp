/*
 * Checks how an exception builds its text, that copies stay readable once the original is deleted,
 * and that it can be caught as a std::exception.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/util/Exception.hh"

namespace ZOLT {
namespace {

TEST(Exception, WhatReadsLocationThenMessage) {
  const Exception error(Exception::recoverable, "Data was NULL", "ReduceCppQXTPlot::_process");
  EXPECT_STREQ("ReduceCppQXTPlot::_process: Data was NULL", error.what());
  EXPECT_EQ("Data was NULL", error.GetMessage());
  EXPECT_EQ("ReduceCppQXTPlot::_process", error.GetLocation());
  EXPECT_EQ(Exception::recoverable, error.GetErrorLevel());
}

// The copy must own its own text: it is read after the original is gone.
TEST(Exception, CopiesOwnTheirTextAfterTheOriginalIsGone) {
  Exception* original = new Exception(Exception::nonRecoverable, "first", "Here::there");
  Exception constructed(*original);
  // Starts with other text and another level, so the checks below show whether assignment replaced
  // both.
  Exception assigned(Exception::recoverable, "other", "Else::where");
  assigned = *original;
  delete original;
  for (const Exception* copy : {&constructed, &assigned}) {
    EXPECT_STREQ("Here::there: first", copy->what());
    EXPECT_EQ(Exception::nonRecoverable, copy->GetErrorLevel());
  }
  // Assigning an exception to itself must leave its text whole; an assignment that freed the old
  // text before copying would lose it.
  Exception& alias = assigned;
  assigned = alias;
  EXPECT_STREQ("Here::there: first", assigned.what());
}

TEST(Exception, IsCaughtAsStdException) {
  try {
    throw Exception(Exception::recoverable, "message", "Where::from");
  } catch (const std::exception& caught) {
    // Caught by reference, so what() still runs on the thrown object itself.
    EXPECT_STREQ("Where::from: message", caught.what());
    return;
  }
  FAIL() << "not caught";
}

}  // namespace
}  // namespace ZOLT
