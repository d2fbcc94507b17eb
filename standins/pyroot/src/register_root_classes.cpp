// The ROOT classes and gROOT. ROOT objects live until the process ends (gROOT
// keeps them reachable), so every TObject class is held with a no-delete
// holder: a proxy, even one made in Python, never deletes its object, and
// pointers handed to C++ (canvases in wrappers, histograms in legends) stay
// valid. TVector3 is the exception: a value type the records copy, owned by
// its proxy like any Python value.
//
// Classes are bound along their first (TObject) base only; the TAtt* mix-in
// methods are bound on each class directly, so every proxy keeps a single
// value slot and pybind11 never has to adjust pointers between bases.

#include <cfloat>
#include <memory>

#include "TBufferJSON.h"
#include "TCanvas.h"
#include "TH1.h"
#include "TH2.h"
#include "TLegend.h"
#include "TLegendEntry.h"
#include "TLine.h"
#include "TList.h"
#include "TPad.h"
#include "TROOT.h"
#include "TText.h"
#include "TVector3.h"
#include "TVirtualPad.h"
#include "proxy_registry.h"
#include "register.h"

namespace pyroot {

namespace {

// Binds the ROOT classes, one Bind function per family, and publishes gROOT. BindRootClass gives
// TObject classes a holder that never deletes and enters them in ProxyRegistry; TVector3,
// TBufferJSON and TROOT are bound by hand because they differ in holder, base or registration. The
// Getter and Setter adapters let the attribute helpers add the same mix-in methods to unrelated
// classes. Objects that leave C++ through ProxyOf or ObjectsOf arrive in Python as their
// most-derived bound class. Base classes have to be bound before the classes derived from them,
// which fixes the order inside the families and puts BindObjects first.
template <class T>
using Immortal = std::unique_ptr<T, py::nodelete>;

// Wraps the existing object without taking ownership and without tying it to a parent. The
// records' kChild is not needed here, since the objects do not depend on a proxy to stay alive.
constexpr auto kRef = py::return_value_policy::reference;

/// Binds a ROOT class with its static Class_Name and records it in the registry.
template <class T, class... Bases>
py::class_<T, Bases..., Immortal<T>> BindRootClass(py::module_& root, const char* name, const char* doc) {
  // Each base in Bases must already be bound, or pybind11 raises while the module is being
  // imported.
  py::class_<T, Bases..., Immortal<T>> cls(root, name, doc);
  // The lambda keeps the pointer, not a copy of the text, so name must live as long as the module.
  // The callers here pass string literals.
  cls.def_static("Class_Name", [name]() { return name; }, "The C++ class name.");
  // The false marks the class as not nullable: MakeNullPointer refuses it, and FromVoidPtr answers
  // a null address with None. This holds even for TText and TLine, which do have a default
  // constructor bound.
  ProxyRegistry::Instance().Add(cls, name, false);
  return cls;
}

/// The proxy of an object as its most-derived bound class (TObject is polymorphic).
py::object ProxyOf(const TObject* object) { return py::cast(const_cast<TObject*>(object), kRef); }

/// The objects of a list in order, each as its most-derived proxy.
py::list ObjectsOf(const TList* list) {
  // A new Python list, so it is a snapshot: drawing or removing objects later does not change a
  // list already returned.
  py::list objects;
  // A missing list reads as an empty one, so Python callers can loop over the result without
  // testing for None.
  if (!list) return objects;
  // ProxyOf reads each object's dynamic type, so a TH1F in the list comes out as a TH1F proxy. An
  // object whose exact class is not bound falls back to a plain TObject proxy. The list's order is
  // kept.
  for (TObjLink* link = list->FirstLink(); link; link = link->Next()) objects.append(ProxyOf(link->GetObject()));
  return objects;
}

// Methods of the second and later bases (the TAtt* mix-ins) are called through
// an explicit cast of self to that base, not through a member pointer converted
// to the derived class: the latter makes GCC's -fsanitize=vptr report a false
// "not an object of type" on every call.
template <class T, class R, class B>
auto Getter(R (B::*get)() const) {
  // T must be written out, while R and B are deduced: Getter<TAxis>(&TAttAxis::GetNdivisions)
  // takes a TAxis and calls the method on its TAttAxis part. The member pointer is captured by
  // value, so the lambda stays valid after this function returns.
  return [get](const T& self) { return (static_cast<const B&>(self).*get)(); };
}
// The setter's parameter type A is deduced from the ROOT method, so pybind11 converts and
// range-checks the Python argument for exactly that type. Default arguments are not part of a
// member pointer, which is why the bindings that want them repeat them with py::arg.
template <class T, class A, class B>
auto Setter(void (B::*set)(A)) {
  return [set](T& self, A value) { (static_cast<B&>(self).*set)(value); };
}

// Cls is the pybind11 class, and Cls::type the C++ class behind it, which Getter and Setter need
// for self. The class must derive from TAttLine. Python subclasses inherit the methods, so binding
// them on TH1 also serves TH1F and TH2F.
template <class Cls>
void BindLineAttributes(Cls& cls) {
  using T = typename Cls::type;
  cls.def("GetLineColor", Getter<T>(&TAttLine::GetLineColor))
      .def("SetLineColor", Setter<T>(&TAttLine::SetLineColor))
      .def("GetLineStyle", Getter<T>(&TAttLine::GetLineStyle))
      .def("SetLineStyle", Setter<T>(&TAttLine::SetLineStyle))
      .def("GetLineWidth", Getter<T>(&TAttLine::GetLineWidth))
      .def("SetLineWidth", Setter<T>(&TAttLine::SetLineWidth));
}

// Same scheme as the line attributes, for classes that derive from TAttFill. These setters have no
// defaults, so Python must pass a value.
template <class Cls>
void BindFillAttributes(Cls& cls) {
  using T = typename Cls::type;
  cls.def("GetFillColor", Getter<T>(&TAttFill::GetFillColor))
      .def("SetFillColor", Setter<T>(&TAttFill::SetFillColor))
      .def("GetFillStyle", Getter<T>(&TAttFill::GetFillStyle))
      .def("SetFillStyle", Setter<T>(&TAttFill::SetFillStyle));
}

// Used for TH1 and TLegendEntry. Calling a setter with no argument passes the default given here,
// so SetMarkerStyle() sets style 1 and does not leave the old one in place.
template <class Cls>
void BindMarkerAttributes(Cls& cls) {
  using T = typename Cls::type;
  cls.def("GetMarkerColor", Getter<T>(&TAttMarker::GetMarkerColor))
      .def("SetMarkerColor", Setter<T>(&TAttMarker::SetMarkerColor), py::arg("mcolor") = 1)
      .def("GetMarkerStyle", Getter<T>(&TAttMarker::GetMarkerStyle))
      .def("SetMarkerStyle", Setter<T>(&TAttMarker::SetMarkerStyle), py::arg("mstyle") = 1)
      .def("GetMarkerSize", Getter<T>(&TAttMarker::GetMarkerSize))
      .def("SetMarkerSize", Setter<T>(&TAttMarker::SetMarkerSize), py::arg("msize") = 1);
}

// Used for legend entries, legends and texts. As with the markers, an empty call sets the stated
// default: SetTextFont() selects font 62 and SetTextAlign() alignment 11.
template <class Cls>
void BindTextAttributes(Cls& cls) {
  using T = typename Cls::type;
  cls.def("GetTextAlign", Getter<T>(&TAttText::GetTextAlign))
      .def("SetTextAlign", Setter<T>(&TAttText::SetTextAlign), py::arg("align") = 11)
      .def("GetTextAngle", Getter<T>(&TAttText::GetTextAngle))
      .def("SetTextAngle", Setter<T>(&TAttText::SetTextAngle), py::arg("tangle") = 0)
      .def("GetTextColor", Getter<T>(&TAttText::GetTextColor))
      .def("SetTextColor", Setter<T>(&TAttText::SetTextColor), py::arg("tcolor") = 1)
      .def("GetTextFont", Getter<T>(&TAttText::GetTextFont))
      .def("SetTextFont", Setter<T>(&TAttText::SetTextFont), py::arg("tfont") = 62)
      .def("GetTextSize", Getter<T>(&TAttText::GetTextSize))
      .def("SetTextSize", Setter<T>(&TAttText::SetTextSize), py::arg("tsize") = 1);
}

// TArrayF::GetArray of a histogram with float storage: the cells themselves, as a writable
// buffer of GetSize() floats (PyROOT's buffer of the array), for numpy.frombuffer or array.
template <class Cls>
void BindFloatStorage(Cls& cls) {
  using T = typename Cls::type;
  // The memoryview points at the histogram's own memory. Writing through it changes the bin
  // contents directly and runs no histogram method, so the number of entries is not updated. The
  // keep_alive ties the histogram's proxy to the view.
  cls.def(
      "GetArray",
      [](T& self) {
        TArrayF& storage = self;
        // One dimension with a stride of one float. A TH1F with 10 bins has 12 cells, bin 0 for
        // underflow and bin 11 for overflow, so the view spans 12 floats or 48 bytes. The pointer
        // is not const, which makes the view writable.
        return py::memoryview::from_buffer(storage.GetArray(), {storage.GetSize()}, {sizeof(Float_t)});
      },
      py::keep_alive<0, 1>(), "The cell contents, under- and overflow included, as a buffer of floats.");
  // The length in cells, not bytes, and thus equal to the length of the view GetArray returns.
  cls.def("GetSize", [](const T& self) { return static_cast<const TArrayF&>(self).GetSize(); });
}

// TH1::GetStats(Double_t*): fills a writable buffer of at least kNstat doubles (an array('d')
// or a numpy array), as PyROOT passes one.
void GetStatsInto(const TH1& self, py::buffer stats) {
  // Passing true asks for a writable buffer, so a read-only one raises here. The buffer_info must
  // stay in scope until the statistics are written, because its destructor gives the buffer back
  // to its owner.
  const py::buffer_info info = stats.request(true);
  // The number of dimensions is tested before strides[0] and shape[0] are read, since a
  // zero-dimensional buffer has neither. An array of 32-bit floats fails on the format, and a
  // slice such as a[::2] fails on the stride, 16 bytes instead of 8.
  if (info.format != py::format_descriptor<Double_t>::format() || info.ndim != 1 ||
      info.strides[0] != Py_ssize_t(sizeof(Double_t)) || info.shape[0] < TH1::kNstat)
    throw py::type_error("GetStats needs a contiguous writable array of at least " + std::to_string(TH1::kNstat) +
                         " doubles");
  // GetStats receives only a bare pointer and cannot know the length, so the checks above are what
  // keeps it inside the buffer.
  self.GetStats(static_cast<Double_t*>(info.ptr));
}

// TObject and TNamed come before everything else that derives from them. What is bound on TObject,
// __repr__ included, is inherited by all those classes in Python.
void BindObjects(py::module_& root) {
  BindRootClass<TObject>(root, "TObject", "The base of ROOT's objects.")
      .def("GetName", &TObject::GetName)
      .def("GetTitle", &TObject::GetTitle)
      .def("ClassName", &TObject::ClassName)
      .def("Draw", &TObject::Draw, py::arg("option") = "", "Appends the object to the current pad (gPad).")
      .def("GetDrawOption", &TObject::GetDrawOption,
           "The option the object was drawn with in the CURRENT pad (gPad); \"\" when not drawn there.")
      .def("TestBit", &TObject::TestBit)
      .def("SetBit", py::overload_cast<UInt_t, Bool_t>(&TObject::SetBit), py::arg("f"), py::arg("set") = true)
      .def("ResetBit", &TObject::ResetBit)
      .def("GetBits", &TObject::GetBits)
      .def("GetUniqueID", &TObject::GetUniqueID)
      .def("SetUniqueID", &TObject::SetUniqueID)
      .def("__repr__", [](const TObject& object) {
        // ClassName is virtual, so a histogram named h shows as <ROOT.TH1F "h"> even though this
        // is bound on TObject. The leading std::string makes the additions string concatenation,
        // not pointer arithmetic.
        return std::string("<ROOT.") + object.ClassName() + " \"" + object.GetName() + "\">";
      });

  // SetName and SetTitle start here and not on TObject, so pads, which are bound along
  // TVirtualPad, need their own.
  BindRootClass<TNamed, TObject>(root, "TNamed", "An object with a name and a title.")
      .def("SetName", &TNamed::SetName)
      .def("SetTitle", &TNamed::SetTitle, py::arg("title") = "")
      .def("SetNameTitle", &TNamed::SetNameTitle);
}

void BindHistograms(py::module_& root) {
  // The TAttAxis methods go through Getter and Setter because that mix-in is not a bound base; the
  // others are ordinary member pointers. The set methods take the same defaults as their py::arg
  // says, for instance 0.04 for the title size.
  BindRootClass<TAxis, TNamed>(root, "TAxis", "A histogram axis with fixed bins.")
      .def("GetNbins", &TAxis::GetNbins)
      .def("GetXmin", &TAxis::GetXmin)
      .def("GetXmax", &TAxis::GetXmax)
      .def("GetBinCenter", &TAxis::GetBinCenter)
      .def("GetBinLowEdge", &TAxis::GetBinLowEdge)
      .def("GetBinUpEdge", &TAxis::GetBinUpEdge)
      .def("GetBinWidth", &TAxis::GetBinWidth)
      .def("FindBin", &TAxis::FindBin)
      .def("FindFixBin", &TAxis::FindFixBin)
      .def("GetNdivisions", Getter<TAxis>(&TAttAxis::GetNdivisions))
      .def("GetLabelFont", Getter<TAxis>(&TAttAxis::GetLabelFont))
      .def("GetLabelOffset", Getter<TAxis>(&TAttAxis::GetLabelOffset))
      .def("GetLabelSize", Getter<TAxis>(&TAttAxis::GetLabelSize))
      .def("GetTickLength", Getter<TAxis>(&TAttAxis::GetTickLength))
      .def("GetTitleOffset", Getter<TAxis>(&TAttAxis::GetTitleOffset))
      .def("SetTitleOffset", Setter<TAxis>(&TAttAxis::SetTitleOffset), py::arg("offset") = 1)
      .def("GetTitleSize", Getter<TAxis>(&TAttAxis::GetTitleSize))
      .def("SetTitleSize", Setter<TAxis>(&TAttAxis::SetTitleSize), py::arg("size") = 0.04)
      .def("GetTitleFont", Getter<TAxis>(&TAttAxis::GetTitleFont));

  // Kept in a variable because the attribute helpers below extend the same class. No constructor
  // is bound, so Python reaches TH1 only through its subclasses.
  auto th1 = BindRootClass<TH1, TNamed>(root, "TH1", "The base of histograms.");
  // overload_cast picks one C++ overload by its parameter types, and py::const_ selects the const
  // member. At a call pybind11 tries the overloads in the order they were added; here they differ
  // in the number of arguments, so GetBinContent(3) and GetBinContent(3, 2) cannot be confused.
  // The axis getters choose the non-const versions, so changes made through the returned proxy
  // reach the histogram itself.
  th1.def("Fill", py::overload_cast<Double_t>(&TH1::Fill), py::arg("x"))
      .def("Fill", py::overload_cast<Double_t, Double_t>(&TH1::Fill), py::arg("x"), py::arg("w"),
           "Fill(x, w) on a TH1; Fill(x, y) on a TH2.")
      .def("GetBinContent", py::overload_cast<Int_t>(&TH1::GetBinContent, py::const_), py::arg("bin"))
      .def("GetBinContent", py::overload_cast<Int_t, Int_t>(&TH1::GetBinContent, py::const_), py::arg("binx"),
           py::arg("biny"))
      .def("SetBinContent", py::overload_cast<Int_t, Double_t>(&TH1::SetBinContent), py::arg("bin"),
           py::arg("content"))
      .def("SetBinContent", py::overload_cast<Int_t, Int_t, Double_t>(&TH1::SetBinContent), py::arg("binx"),
           py::arg("biny"), py::arg("content"))
      .def("GetBin", &TH1::GetBin, py::arg("binx"), py::arg("biny") = 0, py::arg("binz") = 0)
      .def("GetEntries", &TH1::GetEntries)
      .def("SetEntries", &TH1::SetEntries)
      .def("GetMaximum", &TH1::GetMaximum, py::arg("maxval") = FLT_MAX)
      .def("GetMinimum", &TH1::GetMinimum, py::arg("minval") = -FLT_MAX)
      .def("SetMaximum", &TH1::SetMaximum, py::arg("maximum") = -1111)
      .def("SetMinimum", &TH1::SetMinimum, py::arg("minimum") = -1111)
      .def("GetSumOfWeights", &TH1::GetSumOfWeights)
      .def("Integral", &TH1::Integral)
      .def("GetMean", &TH1::GetMean, py::arg("axis") = 1)
      .def("GetStdDev", &TH1::GetStdDev, py::arg("axis") = 1)
      .def("GetRMS", &TH1::GetRMS, py::arg("axis") = 1)
      .def("Reset", &TH1::Reset, py::arg("option") = "")
      .def("SetStats", &TH1::SetStats, py::arg("stats") = true)
      .def("GetXaxis", py::overload_cast<>(&TH1::GetXaxis), kRef)
      .def("GetYaxis", py::overload_cast<>(&TH1::GetYaxis), kRef)
      .def("GetZaxis", py::overload_cast<>(&TH1::GetZaxis), kRef)
      .def("GetNbinsX", &TH1::GetNbinsX)
      .def("GetNbinsY", &TH1::GetNbinsY)
      .def("GetNbinsZ", &TH1::GetNbinsZ)
      .def("GetNcells", &TH1::GetNcells)
      .def("GetDimension", &TH1::GetDimension)
      .def("GetStats", &GetStatsInto, py::arg("stats"),
           "Fills stats with sumw, sumw2, sumwx, sumwx2 (a TH2 adds sumwy, sumwy2, sumwxy).");
  // Lets Python size the buffer for GetStats from the same constant that GetStatsInto checks, for
  // example array('d', [0] * ROOT.TH1.kNstat).
  th1.attr("kNstat") = TH1::kNstat;
  // Bound once on the base, these serve the one- and two-dimensional histograms alike.
  BindLineAttributes(th1);
  BindFillAttributes(th1);
  BindMarkerAttributes(th1);

  // The concrete class adds what TH1 cannot offer here: a constructor and the float storage.
  // TH1F("h", "t", 10, 0, 5) makes ten bins of width 0.5.
  auto th1f = BindRootClass<TH1F, TH1>(root, "TH1F", "A one-dimensional histogram of floats.");
  th1f.def(py::init<const char*, const char*, Int_t, Double_t, Double_t>(), py::arg("name"), py::arg("title"),
           py::arg("nbinsx"), py::arg("xlow"), py::arg("xup"));
  // Belongs on TH1F and not on TH1, because the TArrayF base that holds the cells comes in only
  // with the concrete class.
  BindFloatStorage(th1f);

  // pybind11 does not chain overloads across classes: TH2 repeats the ones it keeps.
  BindRootClass<TH2, TH1>(root, "TH2", "The base of two-dimensional histograms.")
      .def("Fill", py::overload_cast<Double_t>(&TH2::Fill), py::arg("x"))
      .def("Fill", py::overload_cast<Double_t, Double_t>(&TH2::Fill), py::arg("x"), py::arg("y"))
      .def("Fill", py::overload_cast<Double_t, Double_t, Double_t>(&TH2::Fill), py::arg("x"), py::arg("y"),
           py::arg("w"));

  // The constructor takes the bins and limits of x first and then those of y, eight arguments in
  // all and none with a default.
  auto th2f = BindRootClass<TH2F, TH2>(root, "TH2F", "A two-dimensional histogram of floats.");
  th2f.def(py::init<const char*, const char*, Int_t, Double_t, Double_t, Int_t, Double_t, Double_t>(),
           py::arg("name"), py::arg("title"), py::arg("nbinsx"), py::arg("xlow"), py::arg("xup"), py::arg("nbinsy"),
           py::arg("ylow"), py::arg("yup"));
  // The buffer is flat, with x running fastest and the under- and overflow cells included. With 3
  // bins in x each row has 5 cells, so binx 2, biny 1 is at index 2 + 5 * 1 = 7, the number
  // GetBin(2, 1) gives.
  BindFloatStorage(th2f);
}

void BindPads(py::module_& root) {
  // Holds the methods that pads and canvases share. TPad and TCanvas inherit them, so they also
  // work on a proxy returned by cd() or GetCanvas().
  auto virtual_pad = BindRootClass<TVirtualPad, TObject>(root, "TVirtualPad", "The interface of a pad.");
  virtual_pad
      .def("cd", &TVirtualPad::cd, py::arg("subpadnumber") = 0, kRef, "Makes the pad current (gPad).")
      .def("Clear", &TVirtualPad::Clear, py::arg("option") = "")
      .def(
          "GetListOfPrimitives",
          [](TVirtualPad& pad) {
            // The pad stays current after the call; nothing restores the previous one. After
            // looking through pad A's primitives, a plain Draw() therefore puts its object into A,
            // even if B was current before.
            pad.cd();
            return ObjectsOf(pad.GetListOfPrimitives());
          },
          "The drawn objects in draw order, each as its most-derived class. Makes this pad current (cd()) "
          "first, so that GetDrawOption() on the objects answers for this pad.")
      .def("Modified", &TVirtualPad::Modified, py::arg("flag") = true)
      .def("IsModified", &TVirtualPad::IsModified)
      .def("Update", &TVirtualPad::Update)
      .def("GetCanvas", &TVirtualPad::GetCanvas, kRef)
      .def("GetLeftMargin", Getter<TVirtualPad>(&TAttPad::GetLeftMargin))
      .def("SetLeftMargin", Setter<TVirtualPad>(&TAttPad::SetLeftMargin))
      .def("GetRightMargin", Getter<TVirtualPad>(&TAttPad::GetRightMargin))
      .def("SetRightMargin", Setter<TVirtualPad>(&TAttPad::SetRightMargin))
      .def("GetBottomMargin", Getter<TVirtualPad>(&TAttPad::GetBottomMargin))
      .def("SetBottomMargin", Setter<TVirtualPad>(&TAttPad::SetBottomMargin))
      .def("GetTopMargin", Getter<TVirtualPad>(&TAttPad::GetTopMargin))
      .def("SetTopMargin", Setter<TVirtualPad>(&TAttPad::SetTopMargin));
  // Bound at the pad interface so that TPad and TCanvas get the line and fill attributes by
  // inheritance.
  BindLineAttributes(virtual_pad);
  BindFillAttributes(virtual_pad);

  // The log and grid setters default to 1, so SetLogy() switches the scale on and SetLogy(0)
  // switches it off. SaveAs can be called with no argument, in which case an empty file name is
  // passed on.
  BindRootClass<TPad, TVirtualPad>(root, "TPad", "A pad drawn objects sit on.")
      .def("SetName", &TPad::SetName)
      .def("SetTitle", &TPad::SetTitle, py::arg("title") = "")
      .def("SaveAs", &TPad::SaveAs, py::arg("filename") = "", py::arg("option") = "",
           "Writes the pad to a file; the format follows the extension (\".json\").")
      .def("GetLogx", &TPad::GetLogx)
      .def("SetLogx", &TPad::SetLogx, py::arg("value") = 1)
      .def("GetLogy", &TPad::GetLogy)
      .def("SetLogy", &TPad::SetLogy, py::arg("value") = 1)
      .def("GetLogz", &TPad::GetLogz)
      .def("SetLogz", &TPad::SetLogz, py::arg("value") = 1)
      .def("GetGridx", &TPad::GetGridx)
      .def("SetGridx", &TPad::SetGridx, py::arg("value") = 1)
      .def("GetGridy", &TPad::GetGridy)
      .def("SetGridy", &TPad::SetGridy, py::arg("value") = 1)
      .def("GetModifiedSignalCount", &TPad::GetModifiedSignalCount)
      .def("GetUpdateCount", &TPad::GetUpdateCount, "How many times Update() repainted the pad.")
      .def("GetLastUpdateSerial", &TPad::GetLastUpdateSerial,
           "The process-wide serial of the pad's last repaint (0: never repainted).");

  // The number of arguments selects the constructor. TCanvas("c", "t", 800, 600) sets width and
  // height, while TCanvas("c") uses the second form with an empty title and form 1. A third
  // argument without a fourth is taken as form, not as a width.
  BindRootClass<TCanvas, TPad>(root, "TCanvas", "A top-level pad of a window's size.")
      .def(py::init<const char*, const char*, Int_t, Int_t>(), py::arg("name"), py::arg("title"), py::arg("ww"),
           py::arg("wh"))
      .def(py::init<const char*, const char*, Int_t>(), py::arg("name"), py::arg("title") = "", py::arg("form") = 1)
      .def("GetWindowWidth", &TCanvas::GetWindowWidth)
      .def("GetWindowHeight", &TCanvas::GetWindowHeight)
      .def("GetWw", &TCanvas::GetWw)
      .def("GetWh", &TCanvas::GetWh)
      .def("SetWindowSize", &TCanvas::SetWindowSize);
}

void BindDecorations(py::module_& root) {
  // Kept in a variable for the four attribute helpers below. There is no bound constructor:
  // entries come from AddEntry or from the legend's list.
  auto entry = BindRootClass<TLegendEntry, TObject>(root, "TLegendEntry", "One line of a legend.");
  // GetObject passes a null pointer through ProxyOf, and pybind11 casts that to None. Otherwise
  // the proxy has the object's own class, so a histogram's methods can be called on it directly.
  entry.def("GetLabel", &TLegendEntry::GetLabel)
      .def("SetLabel", &TLegendEntry::SetLabel, py::arg("label") = "")
      .def(
          "GetObject", [](const TLegendEntry& self) { return ProxyOf(self.GetObject()); },
          "The object the entry describes, as its most-derived class (None when there is none).")
      .def("GetOption", &TLegendEntry::GetOption)
      .def("SetOption", &TLegendEntry::SetOption, py::arg("option") = "lpf");
  BindTextAttributes(entry);
  BindLineAttributes(entry);
  BindFillAttributes(entry);
  BindMarkerAttributes(entry);

  auto legend = BindRootClass<TLegend, TObject>(root, "TLegend", "A legend box.");
  // AddEntry accepts any bound TObject class and returns the new entry by reference, so its label
  // or colours can be changed afterwards and the legend shows the change. Leaving out the option
  // passes "lpf".
  legend
      .def(py::init<Double_t, Double_t, Double_t, Double_t, const char*, Option_t*>(), py::arg("x1"), py::arg("y1"),
           py::arg("x2"), py::arg("y2"), py::arg("header") = "", py::arg("option") = "brNDC")
      .def("AddEntry", &TLegend::AddEntry, py::arg("obj"), py::arg("label") = "", py::arg("option") = "lpf", kRef)
      .def(
          "GetListOfPrimitives", [](const TLegend& self) { return ObjectsOf(self.GetListOfPrimitives()); },
          "The entries (TLegendEntry) in order.")
      .def("GetHeader", &TLegend::GetHeader)
      .def("SetHeader", &TLegend::SetHeader, py::arg("header") = "")
      .def("GetOption", &TLegend::GetOption)
      .def("GetX1", &TLegend::GetX1)
      .def("GetY1", &TLegend::GetY1)
      .def("GetX2", &TLegend::GetX2)
      .def("GetY2", &TLegend::GetY2)
      .def("GetX1NDC", &TLegend::GetX1NDC)
      .def("GetY1NDC", &TLegend::GetY1NDC)
      .def("GetX2NDC", &TLegend::GetX2NDC)
      .def("GetY2NDC", &TLegend::GetY2NDC)
      .def("GetBorderSize", &TLegend::GetBorderSize)
      .def("SetBorderSize", &TLegend::SetBorderSize, py::arg("bordersize") = 4)
      .def("GetNColumns", &TLegend::GetNColumns)
      .def("SetNColumns", &TLegend::SetNColumns);
  // The legend box gets text, line and fill attributes but no marker ones, which are bound only on
  // its entries.
  BindTextAttributes(legend);
  BindLineAttributes(legend);
  BindFillAttributes(legend);

  auto text = BindRootClass<TText, TNamed>(root, "TText", "A text at a position; the text is the title.");
  // Both constructors are bound, so a text can be made empty and filled with SetText later.
  // GetTitle, inherited from TObject, reads the text back.
  text.def(py::init<>())
      .def(py::init<Double_t, Double_t, const char*>(), py::arg("x"), py::arg("y"), py::arg("text"))
      .def("SetText", &TText::SetText, py::arg("x"), py::arg("y"), py::arg("text"))
      .def("GetX", &TText::GetX)
      .def("GetY", &TText::GetY)
      .def("SetX", &TText::SetX)
      .def("SetY", &TText::SetY)
      .def("SetNDC", &TText::SetNDC, py::arg("isNDC") = true);
  BindTextAttributes(text);

  auto line = BindRootClass<TLine, TObject>(root, "TLine", "A straight line segment.");
  // A line can be made empty and its end points set one by one. SetNDC() with no argument passes
  // true, so going back needs SetNDC(False).
  line.def(py::init<>())
      .def(py::init<Double_t, Double_t, Double_t, Double_t>(), py::arg("x1"), py::arg("y1"), py::arg("x2"),
           py::arg("y2"))
      .def("GetX1", &TLine::GetX1)
      .def("GetY1", &TLine::GetY1)
      .def("GetX2", &TLine::GetX2)
      .def("GetY2", &TLine::GetY2)
      .def("SetX1", &TLine::SetX1)
      .def("SetY1", &TLine::SetY1)
      .def("SetX2", &TLine::SetX2)
      .def("SetY2", &TLine::SetY2)
      .def("SetNDC", &TLine::SetNDC, py::arg("isNDC") = true);
  BindLineAttributes(line);
}

void BindVector(py::module_& root) {
  // No Immortal holder here: the default unique_ptr deletes the vector with the proxy that made
  // it, as fits a value that C++ copies and does not keep a pointer to.
  py::class_<TVector3> vector(root, "TVector3", "A three-vector (a value: copied into records).");
  // With all three arguments defaulted, TVector3() gives the zero vector and also serves as the
  // default constructor. The is_operator tag makes a comparison with a foreign type return
  // NotImplemented, so vector == 3 is False and does not raise TypeError. Defining __eq__ without
  // __hash__ leaves the vectors unhashable, so they cannot be dictionary keys.
  vector.def(py::init<Double_t, Double_t, Double_t>(), py::arg("x") = 0, py::arg("y") = 0, py::arg("z") = 0)
      .def(py::init<const TVector3&>(), py::arg("other"))
      .def_static("Class_Name", []() { return "TVector3"; })
      .def("X", &TVector3::X)
      .def("Y", &TVector3::Y)
      .def("Z", &TVector3::Z)
      .def("x", &TVector3::x)
      .def("y", &TVector3::y)
      .def("z", &TVector3::z)
      .def("SetX", &TVector3::SetX)
      .def("SetY", &TVector3::SetY)
      .def("SetZ", &TVector3::SetZ)
      .def("SetXYZ", &TVector3::SetXYZ)
      .def("Mag", &TVector3::Mag)
      .def("Mag2", &TVector3::Mag2)
      .def("Dot", &TVector3::Dot)
      .def("__getitem__", &TVector3::operator[])
      .def("__eq__", [](const TVector3& a, const TVector3& b) { return a == b; }, py::is_operator())
      .def("__ne__", [](const TVector3& a, const TVector3& b) { return a != b; }, py::is_operator())
      .def("__repr__", [](const TVector3& v) {
        // std::to_string prints six decimals, as in TVector3(1.000000, 0.500000, 0.000000). A
        // component of 1e-7 therefore shows as zero, and the text should not be used to compare
        // vectors.
        return "TVector3(" + std::to_string(v.X()) + ", " + std::to_string(v.Y()) + ", " + std::to_string(v.Z()) +
               ")";
      });
  // Entered by hand because BindRootClass would impose the no-delete holder. Nullable is true
  // here, which the constructor with three defaults makes possible.
  ProxyRegistry::Instance().Add(vector, "TVector3", true);
}

void BindJsonWriter(py::module_& root) {
  // Not a TObject and never instantiated: only its static writer is bound.
  py::class_<TBufferJSON> writer(root, "TBufferJSON", "Writes objects as the JSON that JSROOT reads.");
  // The result is copied into a std::string while the ROOT string is still alive; returning the
  // bare character pointer would leave it dangling. The class is not entered in ProxyRegistry, so
  // the registry's functions do not know it.
  writer.def_static(
      "ConvertToJSON",
      [](const TObject* obj, Int_t compact) { return std::string(TBufferJSON::ConvertToJSON(obj, compact).Data()); },
      py::arg("obj"), py::arg("compact") = 0,
      "The object as one JSON document, the text SaveAs(\"name.json\") writes without its end of line.");
}

void BindGlobals(py::module_& root) {
  // Bound without TObject as its base, so the inherited methods, such as GetName, are not
  // available on gROOT. Only what is added below can be called.
  py::class_<TROOT, Immortal<TROOT>> troot(root, "TROOT", "The process-wide ROOT state (use ROOT.gROOT).");
  ProxyRegistry::Instance().Add(troot, "TROOT", false);
  // GetListOfCanvases goes through ObjectsOf and FindObject through ProxyOf, so both return
  // most-derived proxies, and an unknown name gives None and no exception.
  troot.def("IsBatch", &TROOT::IsBatch)
      .def("SetBatch", &TROOT::SetBatch, py::arg("batch") = true)
      .def(
          "GetListOfCanvases", [](TROOT& self) { return ObjectsOf(self.GetListOfCanvases()); },
          "Every canvas alive, in creation order.")
      .def(
          "FindObject", [](const TROOT& self, const char* name) { return ProxyOf(self.FindObject(name)); },
          py::arg("name"), "The canvas or histogram of that name (None when there is none).");
  // Must follow the binding of TROOT above, since casting a pointer of an unbound class raises.
  // The proxy is made once, at import, and refers to the object without owning it.
  root.attr("gROOT") = py::cast(gROOT, kRef);
  // Plain Python booleans, so they can be passed wherever a bound method takes a flag.
  root.attr("kTRUE") = true;
  root.attr("kFALSE") = false;
}

}  // namespace

// BindObjects has to run first, because the histogram, pad and decoration classes name TObject or
// TNamed as a base. The families after it do not derive from one another.
void register_root_classes(py::module_& root) {
  BindObjects(root);
  BindHistograms(root);
  BindPads(root);
  BindDecorations(root);
  BindVector(root);
  BindJsonWriter(root);
  BindGlobals(root);
}

}  // namespace pyroot
