#include "TBufferJSON.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TAxis.h"
#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TLegend.h"
#include "TLine.h"
#include "TList.h"
#include "TText.h"

namespace {

// Bits that record this process's bookkeeping (who refers to the object) rather than a property of it.
constexpr UInt_t kBookkeepingBits = TObject::kMustCleanup | TObject::kCanDelete;

// Pads whose first histogram is drawn with a palette need room on the right for its labels;
// a titled Y axis needs room on the left.
constexpr Float_t kPaletteRightMargin = 0.15f;
constexpr Float_t kTitledYLeftMargin = 0.13f;
constexpr Float_t kTitledYTitleOffset = 1.4f;

// A JSON text builder that numbers objects the way JSROOT resolves {"$ref":N}: every '{' it opens
// gets the next number, in text order, the top-level object being 0.
class JsonOut {
 public:
  // Opens an object and returns its number.
  int BeginObject() {
    Separate();
    fText += '{';
    fFirst.push_back(true);
    return fCount++;
  }
  void EndObject() {
    fText += '}';
    fFirst.pop_back();
  }
  void BeginArray() {
    Separate();
    fText += '[';
    fFirst.push_back(true);
  }
  void EndArray() {
    fText += ']';
    fFirst.pop_back();
  }
  void Key(const char* key) {
    Separate();
    AppendString(key);
    fText += ':';
    fAfterKey = true;
  }
  void String(const char* value) {
    Separate();
    AppendString(value ? value : "");
  }
  void Integer(long long value) {
    Separate();
    fText += std::to_string(value);
  }
  void Number(double value) {
    Separate();
    AppendShortest(value);
  }
  // Floats are written with the fewest digits that give the float back, so 0.035f stays "0.035".
  void Number(float value) {
    Separate();
    AppendShortest(value);
  }
  void Null() {
    Separate();
    fText += "null";
  }
  // A back-reference; it is not an object of its own and takes no number.
  void Ref(int number) {
    Separate();
    fText += "{\"$ref\":" + std::to_string(number) + "}";
  }
  const std::string& Text() const { return fText; }

 private:
  void Separate() {
    if (fAfterKey) {
      fAfterKey = false;
      return;
    }
    if (fFirst.empty()) return;
    if (!fFirst.back()) fText += ',';
    fFirst.back() = false;
  }

  template <class Real>
  void AppendShortest(Real value) {
    // JSON has no NaN or infinity, and JSROOT blanks a whole pad on one; 0 keeps the rest drawable.
    if (!std::isfinite(value)) value = 0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    fText.append(buffer, result.ptr);
  }

  void AppendString(const char* s) {
    fText += '"';
    for (const char* p = s; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        fText += '\\';
        fText += char(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        fText += escaped;
      } else {
        fText += char(c);
      }
    }
    fText += '"';
  }

  std::string fText;
  std::vector<bool> fFirst;
  bool fAfterKey = false;
  int fCount = 0;
};

// What the writer adjusts in one pad so that JSROOT's picture has room for palettes and titles.
struct PadLayout {
  Float_t leftMargin, rightMargin, bottomMargin, topMargin;
};

bool IsPaletteOption(const char* option) {
  std::string lower(option ? option : "");
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find('z') != std::string::npos && lower.find("col") != std::string::npos;
}

bool HasText(const char* s) { return s && *s; }

// JSROOT places a Y title at its offset from the axis whatever the labels' width,
// so a title beside wide labels ("-500") needs a larger offset than beside "0.5".
// The widest label is estimated from the axis ends, which have the most digits.
Float_t YTitleOffset(const TAxis& axis) {
  if (!HasText(axis.GetTitle())) return axis.GetTitleOffset();
  char low[32], high[32];
  std::snprintf(low, sizeof low, "%g", axis.GetXmin());
  std::snprintf(high, sizeof high, "%g", axis.GetXmax());
  const Float_t label_chars = Float_t(std::max(std::strlen(low), std::strlen(high)));
  return std::max({axis.GetTitleOffset(), kTitledYTitleOffset, 0.35f + 0.35f * label_chars});
}

// Markup that rises above the line (#bar, #hat, superscripts) in an X title
// would touch the labels at the default offset.
Float_t XTitleOffset(const TAxis& axis) {
  const char* title = axis.GetTitle();
  if (!HasText(title) || !std::strchr(title, '#')) return axis.GetTitleOffset();
  return std::max(axis.GetTitleOffset(), 1.25f);
}

// Text sizes are fractions of the pad height while margins are fractions of its
// width: a tall or square canvas needs a wider left margin for the same title.
Float_t HeightOverWidth(const TPad& pad) {
  const TCanvas* canvas = dynamic_cast<const TCanvas*>(&pad);
  if (!canvas || canvas->GetWindowWidth() == 0) return 0.75f;
  return Float_t(canvas->GetWindowHeight()) / Float_t(canvas->GetWindowWidth());
}

PadLayout LayoutOf(const TPad& pad) {
  PadLayout layout{pad.GetLeftMargin(), pad.GetRightMargin(), pad.GetBottomMargin(), pad.GetTopMargin()};
  for (TObjLink* link = pad.GetListOfPrimitives()->FirstLink(); link; link = link->Next()) {
    const TH1* hist = dynamic_cast<const TH1*>(link->GetObject());
    if (!hist) continue;
    // The first histogram sets up the frame; the ones drawn "same" on it do not.
    if (IsPaletteOption(link->GetOption())) layout.rightMargin = std::max(layout.rightMargin, kPaletteRightMargin);
    const TAxis* yaxis = hist->GetYaxis();
    if (HasText(yaxis->GetTitle())) {
      // One unit of title offset is about 1.6 title heights in JSROOT's drawing.
      const Float_t title_room =
          (1.6f * YTitleOffset(*yaxis) + 1.f) * yaxis->GetTitleSize() * HeightOverWidth(pad);
      layout.leftMargin = std::max({layout.leftMargin, kTitledYLeftMargin, title_room});
    }
    break;
  }
  return layout;
}

class ObjectWriter {
 public:
  void Write(const TObject* obj) {
    if (const TPad* pad = dynamic_cast<const TPad*>(obj)) return WritePad(*pad);
    if (const TH1* hist = dynamic_cast<const TH1*>(obj)) return WriteHistogram(*hist);
    if (const TLegend* legend = dynamic_cast<const TLegend*>(obj)) return WriteLegend(*legend);
    if (const TText* text = dynamic_cast<const TText*>(obj)) return WriteText(*text);
    if (const TLine* line = dynamic_cast<const TLine*>(obj)) return WriteLine(*line);
    if (const TAxis* axis = dynamic_cast<const TAxis*>(obj)) return WriteAxis(*axis);
    if (const TList* list = dynamic_cast<const TList*>(obj)) return WriteList(*list);
    WriteOther(*obj);
  }
  const std::string& Text() const { return fOut.Text(); }

 private:
  // Opens an object of this class with its status bits; returns its number.
  int Begin(const char* typeName, const TObject& obj, UInt_t extraBits = 0) {
    const int number = fOut.BeginObject();
    String("_typename", typeName);
    Integer("fBits", (obj.GetBits() & ~kBookkeepingBits) | extraBits);
    return number;
  }
  void String(const char* key, const char* value) { fOut.Key(key), fOut.String(value); }
  void Integer(const char* key, long long value) { fOut.Key(key), fOut.Integer(value); }
  void Number(const char* key, double value) { fOut.Key(key), fOut.Number(value); }
  void Number(const char* key, float value) { fOut.Key(key), fOut.Number(value); }

  void WriteLineAttributes(const TAttLine& att) {
    Integer("fLineColor", att.GetLineColor());
    Integer("fLineStyle", att.GetLineStyle());
    Integer("fLineWidth", att.GetLineWidth());
  }
  void WriteFillAttributes(const TAttFill& att) {
    Integer("fFillColor", att.GetFillColor());
    Integer("fFillStyle", att.GetFillStyle());
  }
  void WriteMarkerAttributes(const TAttMarker& att) {
    Integer("fMarkerColor", att.GetMarkerColor());
    Integer("fMarkerStyle", att.GetMarkerStyle());
    Number("fMarkerSize", att.GetMarkerSize());
  }
  void WriteTextAttributes(const TAttText& att) {
    Number("fTextAngle", att.GetTextAngle());
    Number("fTextSize", att.GetTextSize());
    Integer("fTextAlign", att.GetTextAlign());
    Integer("fTextColor", att.GetTextColor());
    Integer("fTextFont", att.GetTextFont());
  }

  void WritePad(const TPad& pad) {
    const bool isCanvas = dynamic_cast<const TCanvas*>(&pad) != nullptr;
    Begin(isCanvas ? "TCanvas" : "TPad", pad);
    String("fName", pad.GetName());
    String("fTitle", pad.GetTitle());
    if (const TCanvas* canvas = dynamic_cast<const TCanvas*>(&pad)) {
      Integer("fCw", canvas->GetWw());
      Integer("fCh", canvas->GetWh());
    } else {
      Integer("fNumber", pad.GetNumber());
      Number("fAbsXlowNDC", pad.GetAbsXlowNDC());
      Number("fAbsYlowNDC", pad.GetAbsYlowNDC());
      Number("fAbsWNDC", pad.GetAbsWNDC());
      Number("fAbsHNDC", pad.GetAbsHNDC());
    }
    const PadLayout layout = LayoutOf(pad);
    Number("fLeftMargin", layout.leftMargin);
    Number("fRightMargin", layout.rightMargin);
    Number("fBottomMargin", layout.bottomMargin);
    Number("fTopMargin", layout.topMargin);
    WriteFillAttributes(pad);
    Integer("fLogx", pad.GetLogx());
    Integer("fLogy", pad.GetLogy());
    Integer("fLogz", pad.GetLogz());
    Integer("fGridx", pad.GetGridx());
    Integer("fGridy", pad.GetGridy());
    Integer("fTickx", pad.GetTickx());
    Integer("fTicky", pad.GetTicky());
    fOut.Key("fPrimitives");
    WriteList(*pad.GetListOfPrimitives());
    fOut.EndObject();
  }

  void WriteList(const TList& list) {
    fOut.BeginObject();
    String("_typename", "TList");
    String("name", "TList");
    fOut.Key("arr");
    fOut.BeginArray();
    for (TObjLink* link = list.FirstLink(); link; link = link->Next()) WriteOnce(link->GetObject());
    fOut.EndArray();
    fOut.Key("opt");
    fOut.BeginArray();
    for (TObjLink* link = list.FirstLink(); link; link = link->Next()) fOut.String(link->GetOption());
    fOut.EndArray();
    fOut.EndObject();
  }

  // An object met a second time in the document (drawn twice) is written as a reference to the first.
  void WriteOnce(const TObject* obj) {
    const auto known = fNumbers.find(obj);
    if (known != fNumbers.end()) return fOut.Ref(known->second);
    Write(obj);
  }

  void WriteHistogram(const TH1& hist) {
    // Numbered before anything inside it is opened, so that legend entries can refer to it.
    fNumbers[&hist] = Begin(hist.ClassName(), hist, TH1::kNoStats);
    String("fName", hist.GetName());
    String("fTitle", hist.GetTitle());
    WriteLineAttributes(hist);
    WriteFillAttributes(hist);
    WriteMarkerAttributes(hist);
    Integer("fNcells", hist.GetNcells());
    fOut.Key("fXaxis");
    const TAxis& xaxis = *hist.GetXaxis();
    WriteAxis(xaxis, XTitleOffset(xaxis));
    fOut.Key("fYaxis");
    const TAxis& yaxis = *hist.GetYaxis();
    WriteAxis(yaxis, YTitleOffset(yaxis));
    fOut.Key("fZaxis");
    WriteAxis(*hist.GetZaxis());
    Number("fEntries", hist.GetEntries());
    WriteStats(hist);
    Number("fMaximum", hist.GetMaximumStored());
    Number("fMinimum", hist.GetMinimumStored());
    fOut.Key("fSumw2");
    fOut.BeginArray();
    for (double sumw2 : hist.GetSumw2Values()) fOut.Number(sumw2);
    fOut.EndArray();
    fOut.Key("fFunctions");
    WriteList(TList());
    WriteBins(hist);
    fOut.EndObject();
  }

  void WriteStats(const TH1& hist) {
    Double_t stats[TH1::kNstat] = {};
    hist.GetStats(stats);
    Number("fTsumw", stats[0]);
    Number("fTsumw2", stats[1]);
    Number("fTsumwx", stats[2]);
    Number("fTsumwx2", stats[3]);
    if (hist.GetDimension() < 2) return;
    Number("fTsumwy", stats[4]);
    Number("fTsumwy2", stats[5]);
    Number("fTsumwxy", stats[6]);
  }

  void WriteBins(const TH1& hist) {
    // Float storage is written as floats, so a content of 0.1f reads back as 0.1 and not 0.100000001.
    const bool floatStorage = dynamic_cast<const TArrayF*>(&hist) != nullptr;
    fOut.Key("fArray");
    fOut.BeginArray();
    for (Int_t bin = 0; bin < hist.GetNcells(); ++bin) {
      const double content = hist.GetBinContent(bin);
      if (floatStorage) fOut.Number(float(content));
      else fOut.Number(content);
    }
    fOut.EndArray();
  }

  void WriteAxis(const TAxis& axis) { WriteAxis(axis, axis.GetTitleOffset()); }

  void WriteAxis(const TAxis& axis, Float_t titleOffset) {
    Begin("TAxis", axis);
    String("fName", axis.GetName());
    String("fTitle", axis.GetTitle());
    Integer("fNdivisions", axis.GetNdivisions());
    Integer("fAxisColor", axis.GetAxisColor());
    Integer("fLabelColor", axis.GetLabelColor());
    Integer("fLabelFont", axis.GetLabelFont());
    Number("fLabelOffset", axis.GetLabelOffset());
    Number("fLabelSize", axis.GetLabelSize());
    Number("fTickLength", axis.GetTickLength());
    Number("fTitleOffset", titleOffset);
    Number("fTitleSize", axis.GetTitleSize());
    Integer("fTitleColor", axis.GetTitleColor());
    Integer("fTitleFont", axis.GetTitleFont());
    Integer("fNbins", axis.GetNbins());
    Number("fXmin", axis.GetXmin());
    Number("fXmax", axis.GetXmax());
    fOut.Key("fXbins");
    fOut.BeginArray();
    fOut.EndArray();
    fOut.EndObject();
  }

  void WriteLegend(const TLegend& legend) {
    fNumbers[&legend] = Begin("TLegend", legend);
    String("fName", legend.GetName());
    String("fOption", legend.GetOption());
    Number("fX1", legend.GetX1());
    Number("fY1", legend.GetY1());
    Number("fX2", legend.GetX2());
    Number("fY2", legend.GetY2());
    Number("fX1NDC", legend.GetX1NDC());
    Number("fY1NDC", legend.GetY1NDC());
    Number("fX2NDC", legend.GetX2NDC());
    Number("fY2NDC", legend.GetY2NDC());
    // 1: the NDC box above is final; 0 would make JSROOT recompute it from fX1..fY2.
    Integer("fInit", 1);
    Integer("fBorderSize", legend.GetBorderSize());
    Integer("fShadowColor", legend.GetShadowColor());
    Number("fCornerRadius", legend.GetCornerRadius());
    WriteLineAttributes(legend);
    WriteFillAttributes(legend);
    WriteTextAttributes(legend);
    Number("fColumnSeparation", legend.GetColumnSeparation());
    Number("fEntrySeparation", legend.GetEntrySeparation());
    Number("fMargin", legend.GetMargin());
    Integer("fNColumns", legend.GetNColumns());
    fOut.Key("fPrimitives");
    fOut.BeginObject();
    String("_typename", "TList");
    String("name", "TList");
    fOut.Key("arr");
    fOut.BeginArray();
    const TList& entries = *legend.GetListOfPrimitives();
    for (TObjLink* link = entries.FirstLink(); link; link = link->Next())
      WriteLegendEntry(*static_cast<const TLegendEntry*>(link->GetObject()));
    fOut.EndArray();
    fOut.Key("opt");
    fOut.BeginArray();
    for (TObjLink* link = entries.FirstLink(); link; link = link->Next())
      fOut.String(static_cast<const TLegendEntry*>(link->GetObject())->GetOption());
    fOut.EndArray();
    fOut.EndObject();
    fOut.EndObject();
  }

  void WriteLegendEntry(const TLegendEntry& entry) {
    Begin("TLegendEntry", entry);
    fOut.Key("fObject");
    // JSROOT resolves only references backwards; an object not written yet in this document
    // is left out, and the entry's own attributes draw the row.
    const auto known = fNumbers.find(entry.GetObject());
    if (entry.GetObject() && known != fNumbers.end()) fOut.Ref(known->second);
    else fOut.Null();
    String("fLabel", entry.GetLabel());
    String("fOption", entry.GetOption());
    WriteTextAttributes(entry);
    WriteLineAttributes(entry);
    WriteFillAttributes(entry);
    WriteMarkerAttributes(entry);
    fOut.EndObject();
  }

  void WriteText(const TText& text) {
    // JSROOT draws a TText literally; ROOT's '#' markup is drawn only for a TLatex.
    const bool markup = std::strchr(text.GetTitle(), '#') != nullptr;
    fNumbers[&text] = Begin(markup ? "TLatex" : "TText", text);
    String("fName", text.GetName());
    String("fTitle", text.GetTitle());
    WriteTextAttributes(text);
    Number("fX", text.GetX());
    Number("fY", text.GetY());
    if (markup) {
      Integer("fLineColor", 1);
      Integer("fLineStyle", 1);
      Integer("fLineWidth", 2);
    }
    fOut.EndObject();
  }

  void WriteLine(const TLine& line) {
    fNumbers[&line] = Begin("TLine", line);
    WriteLineAttributes(line);
    Number("fX1", line.GetX1());
    Number("fY1", line.GetY1());
    Number("fX2", line.GetX2());
    Number("fY2", line.GetY2());
    fOut.EndObject();
  }

  void WriteOther(const TObject& obj) {
    fNumbers[&obj] = Begin(obj.ClassName(), obj);
    String("fName", obj.GetName());
    String("fTitle", obj.GetTitle());
    fOut.EndObject();
  }

  JsonOut fOut;
  // The number of every object written so far, for references to it.
  std::map<const TObject*, int> fNumbers;
};

[[noreturn]] void ThrowIoError(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string("SaveAs: cannot ") + what + " " + path + ": " + std::strerror(error));
}

// Writes the whole text to a temporary file and renames it over path, so that a reader sees either
// the previous file or the complete new one.
void WriteAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) ThrowIoError("open", temporary, errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  const int closeError = errno;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    ThrowIoError("write", temporary, written ? closeError : writeError);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    std::remove(temporary.c_str());
    ThrowIoError("rename to", path, renameError);
  }
}

}  // namespace

TString TBufferJSON::ConvertToJSON(const TObject* obj, Int_t, const char*) {
  if (!obj) return TString("null");
  ObjectWriter writer;
  writer.Write(obj);
  return TString(writer.Text());
}

Int_t TBufferJSON::ExportToFile(const char* filename, const TObject* obj, Option_t*) {
  const std::string text = std::string(ConvertToJSON(obj).Data()) + "\n";
  WriteAtomically(filename ? filename : "", text);
  return Int_t(text.size());
}
