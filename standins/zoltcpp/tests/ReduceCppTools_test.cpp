/*
 * Checks what ReduceCppTools' canvas functions draw, with which option, and what the CanvasWrapper
 * they return reports. Two recording classes override Draw to log the option instead of painting,
 * so the first two tests compare a log with expected strings. The detector map test draws a real
 * TH2QXT and reads the option back from the canvas.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TObject.h"
#include "core/plots/ReduceCppTools.hh"
#include "core/plots/TH2QXT.hh"

namespace ZOLT {
namespace {

// Remembers the options it was drawn with, into a log shared by the objects of
// one case so the drawing order shows too.
class RecordingObject : public TObject {
 public:
  // The log is borrowed, so it has to outlive every Draw call.
  RecordingObject(std::string name, std::vector<std::string>* log) : _name(std::move(name)), _log(log) {}
  // The option is appended to a string, so it must not be null.
  void Draw(Option_t* option) override { _log->push_back(_name + ":" + option); }

 private:
  std::string _name;
  std::vector<std::string>* _log;
};

class RecordingHistogram : public TH1F {
 public:
  RecordingHistogram(std::vector<std::string>* log) : TH1F("recorded", "Recorded", 10, 0., 10.), _log(log) {}
  void Draw(Option_t* option) override { _log->push_back(std::string("hist:") + option); }

 private:
  std::vector<std::string>* _log;
};

TEST(ReduceCppTools, FirstObjectTakesTheOptionLaterOnesOverlay) {
  // With "COLZ" the later objects get "COLZ same"; with an empty option they get "same" without a
  // leading space. In ROOT "same" draws over the existing frame instead of clearing the pad.
  const struct {
    const char* options;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"a:", "b:same", "c:same"}},
      {"COLZ", {"a:COLZ", "b:COLZ same", "c:COLZ same"}},
  };
  TCanvas canvas("multi_canvas", "Multi", 400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("options '") + c.options + "'");
    std::vector<std::string> log;
    RecordingObject a("a", &log), b("b", &log), cc("c", &log);
    std::unique_ptr<CanvasWrapper> wrapper(ReduceCppTools::get_canvas_multi_wrapper(
        &canvas, {&a, &b, &cc}, "overlay", "Three overlaid", c.options));
    EXPECT_EQ(c.expected, log);
    EXPECT_EQ(&canvas, wrapper->GetCanvas());
    EXPECT_EQ("overlay", wrapper->GetIdentifier());
    EXPECT_EQ("Three overlaid", wrapper->GetDescription());
  }
}

TEST(ReduceCppTools, SingleHistogramIsDrawnWithTheOption) {
  const struct {
    const char* options;
    const char* expected;
  } cases[] = {
      {"", "hist:"},
      {"HIST E", "hist:HIST E"},
  };
  TCanvas canvas("single_canvas", "Single", 400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> log;
    // Each pass destroys its histogram before the next one creates another under the same ROOT
    // name.
    RecordingHistogram hist(&log);
    std::unique_ptr<CanvasWrapper> wrapper(
        ReduceCppTools::get_canvas_wrapper(&canvas, &hist, "single", "One histogram", c.options));
    EXPECT_EQ(std::vector<std::string>{c.expected}, log);
    EXPECT_EQ(&canvas, wrapper->GetCanvas());
    EXPECT_EQ("single", wrapper->GetIdentifier());
    EXPECT_EQ("One histogram", wrapper->GetDescription());
  }
}

TEST(ReduceCppTools, DetectorMapIsDrawnWithColz) {
  TCanvas canvas("qxt_canvas", "Detector", 400, 300);
  TH2QXT map("qxt_drawn", "Hits");
  std::unique_ptr<CanvasWrapper> wrapper(
      ReduceCppTools::get_canvas_qxt_wrapper(&canvas, &map, "qxt_hits", "Hits per bar"));
  // GetDrawOption searches the current pad's list of primitives, so the canvas has to be made
  // current before the option is read.
  canvas.cd();
  EXPECT_STREQ("COLZ", map.GetHistogram()->GetDrawOption());
  EXPECT_EQ(&canvas, wrapper->GetCanvas());
  EXPECT_EQ("qxt_hits", wrapper->GetIdentifier());
  EXPECT_EQ("Hits per bar", wrapper->GetDescription());
}

}  // namespace
}  // namespace ZOLT
