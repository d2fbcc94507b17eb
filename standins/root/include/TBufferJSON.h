// TBufferJSON: writes objects as the JSON that JSROOT reads.
#ifndef ROOT_TBufferJSON
#define ROOT_TBufferJSON

#include "TString.h"

class TObject;

// Supported classes: TCanvas, TPad, TH1/TH2 histograms, TAxis, TLegend, TText (as TLatex when the text
// holds ROOT markup '#'), TLine and TList; other classes are written with their name and bits only.
// Every object is counted for JSROOT's {"$ref":N} back-references, so legend entries point at the
// histograms written before them in the same document. Only finite numbers are written (NaN and
// infinities become 0), and the output depends on nothing but the objects.
class TBufferJSON {
 public:
  // The object as one JSON document (compact and member_name are accepted and ignored).
  static TString ConvertToJSON(const TObject* obj, Int_t compact = 0, const char* member_name = nullptr);
  template <class T>
  static TString ToJSON(const T* obj, Int_t compact = 0, const char* member_name = nullptr) {
    return ConvertToJSON(obj, compact, member_name);
  }
  // Writes the object to filename atomically (a temporary file renamed over it); returns the bytes
  // written. Throws std::runtime_error naming the file and the system error when it cannot be written.
  static Int_t ExportToFile(const char* filename, const TObject* obj, Option_t* option = nullptr);
};

#endif
