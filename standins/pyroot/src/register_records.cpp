// ROOT.ZOLT: the framework's records. Records made in Python are owned by their
// proxy; children reached through a record are references into it that keep the
// owner's proxy alive; setters copy their argument (see binding_helpers.h), so
// Python and C++ never both delete one object. Replacing a child through a
// setter deletes the old child: proxies still referring to it must not be used.

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "TCanvas.h"
#include "TVector3.h"
#include "binding_helpers.h"
#include "converter/ConverterBase.hh"
#include "core/converters/JsonCppSpillConverter.hh"
#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "core/util/Exception.hh"
#include "core/util/JsonWrapper.hh"
#include "json/value.h"
#include "record_testing.h"
#include "standins/zoltcpp/src/JsonTrees.hh"
#include "register.h"

namespace pyroot {

namespace {

// Builds ROOT.ZOLT: each Bind function adds a group of record classes through BindRecord, which
// also enters them in ProxyRegistry, where they can be found by type or by C++ name. Children are
// read as references, tied to their owner by kChild or by handing the owner's proxy to ChildList,
// and written as copies, for example through CopyOrNull or CopyAll. kChild matters most for
// getters that return pointers: pybind11's default policy would give Python ownership and delete a
// child its record still holds. A separate path parses JSON text into capsules, and one atomic
// counter follows how many are alive.
constexpr auto kChild = py::return_value_policy::reference_internal;

/// Binds a record class with its default and copy constructors and Class_Name.
template <class T>
py::class_<T> BindRecord(py::module_& zolt, const char* name, const char* doc) {
  // With no holder named, pybind11 uses a unique_ptr: a record made in Python is deleted with its
  // proxy, while a proxy that only refers to a child never deletes it.
  py::class_<T> cls(zolt, name, doc);
  // Null proxies need this constructor, so the nullable flag passed to the registry below depends
  // on it.
  cls.def(py::init<>());
  // The argument arrives as a bare handle, so Deref rather than pybind11's own conversion turns it
  // into a T. The new object passes to the proxy under construction.
  cls.def(py::init([](py::handle other) { return new T(Deref<T>(other)); }), py::arg("other"), "A deep copy.");
  cls.def_static("Class_Name", &T::Class_Name, "The full C++ class name.");
  // The registry gets the full C++ name, such as ZOLT::Data, not the short Python name.
  // FromVoidPtr looks classes up by class name, so the two must not be swapped.
  ProxyRegistry::Instance().Add(cls, T::Class_Name(), true);
  return cls;
}

/// Binds the run-number accessors all header/footer records share.
template <class T>
void BindRunNumber(py::class_<T>& cls) {
  // The class comes in by reference, so callers keep it in a named variable and can go on adding
  // methods to it afterwards.
  cls.def("GetRunNumber", &T::GetRunNumber).def("SetRunNumber", &T::SetRunNumber);
}

// Raised in JsonCapsule and lowered in the capsule's destructor: two capsules made and one
// collected leave 1. Being atomic, it can be read through LiveJsonCapsules without holding the
// GIL.
std::atomic<long> gLiveJsonCapsules{0};

// A value as deep as the parser allows is taken apart level by level.
struct DeleteJsonValue {
  // Serves both as the deleter of the unique_ptr in JsonCapsule and as the body of the capsule
  // destructor, so a value is taken down the same way whether or not it ever reached a capsule.
  void operator()(Json::Value* value) const noexcept {
    // A unique_ptr never passes null here, but DeleteJsonCapsule can: PyCapsule_GetPointer returns
    // null when the names do not match.
    if (!value) return;
    // Must come before the delete. The destructor of Json::Value recurses into its children, so a
    // very deep tree could exhaust the stack if it were still whole.
    JsonWrapper::ReleaseTree(*value);
    delete value;
  }
};

// Python calls this when the last reference to the capsule goes. The name asked for must equal the
// one given in JsonCapsule, or the pointer comes back null and the value is not deleted.
void DeleteJsonCapsule(PyObject* capsule) {
  DeleteJsonValue()(static_cast<Json::Value*>(PyCapsule_GetPointer(capsule, "JsonCpp")));
  --gLiveJsonCapsules;
}

// Ownership moves from the unique_ptr to the capsule in a fixed order, so that at each step
// exactly one of them is responsible for the value.
py::capsule JsonCapsule(const std::string& text) {
  // A parse error throws out of this line: no value is left behind, no capsule exists and the
  // counter has not moved.
  std::unique_ptr<Json::Value, DeleteJsonValue> value(new Json::Value(JsonWrapper::StringToJson(text)));
  // A capsule keeps only the pointer to its name and does not copy the text, so the name must
  // outlive it; a string literal does.
  py::capsule capsule(value.get(), "JsonCpp", &DeleteJsonCapsule);  // throws without taking the value
  // Only now may the unique_ptr let go. Releasing earlier would leak the value if the capsule
  // could not be made, and not releasing at all would delete it twice.
  value.release();
  // Counted last, so only capsules whose destructor will lower the counter again are included.
  ++gLiveJsonCapsules;
  return capsule;
}

// The four records differ only in their time accessors: the job header has a start time, the job
// footer an end time, and the run records carry neither here.
void BindHeadersAndFooters(py::module_& zolt) {
  auto job_header = BindRecord<ZOLT::JobHeaderData>(zolt, "JobHeaderData", "Marks the start of a job.");
  BindRunNumber(job_header);
  job_header.def("GetStartTime", &ZOLT::JobHeaderData::GetStartTime)
      .def("SetStartTime", &ZOLT::JobHeaderData::SetStartTime);

  auto job_footer = BindRecord<ZOLT::JobFooterData>(zolt, "JobFooterData", "Marks the end of a job.");
  BindRunNumber(job_footer);
  job_footer.def("GetEndTime", &ZOLT::JobFooterData::GetEndTime).def("SetEndTime", &ZOLT::JobFooterData::SetEndTime);

  auto run_header = BindRecord<ZOLT::RunHeaderData>(zolt, "RunHeaderData", "Marks the start of a run.");
  BindRunNumber(run_header);
  auto run_footer = BindRecord<ZOLT::RunFooterData>(zolt, "RunFooterData", "Marks the end of a run.");
  BindRunNumber(run_footer);
}

// Bar hits are held by value in the plane hit's array, unlike the pointer arrays of QXTParticle.
// That is why this code copies with Deref and push_back instead of CopyAll.
void BindHits(py::module_& zolt) {
  using ZOLT::QXTBarHit;
  using ZOLT::QXTPlaneHit;
  BindRecord<QXTBarHit>(zolt, "QXTBarHit", "One bar that saw a signal.")
      .def("GetChannel", &QXTBarHit::GetChannel)
      .def("SetChannel", &QXTBarHit::SetChannel)
      .def("GetSignal", &QXTBarHit::GetSignal)
      .def("SetSignal", &QXTBarHit::SetSignal);

  // GetBarHits takes self as a Python object, not as a C++ reference, because ChildList needs the
  // owner's proxy as well as the array.
  BindRecord<QXTPlaneHit>(zolt, "QXTPlaneHit", "A plane crossed by a particle.")
      .def("GetPlane", &QXTPlaneHit::GetPlane)
      .def("SetPlane", &QXTPlaneHit::SetPlane)
      .def("GetOrientation", &QXTPlaneHit::GetOrientation)
      .def("SetOrientation", &QXTPlaneHit::SetOrientation)
      .def("GetCharge", &QXTPlaneHit::GetCharge)
      .def("SetCharge", &QXTPlaneHit::SetCharge)
      .def(
          "GetBarHits",
          [](py::object self) { return ChildList(Deref<QXTPlaneHit>(self).GetBarHits(), self); },
          "The bar hits (references into this hit: adding hits invalidates them).")
      .def(
          "SetBarHits",
          [](QXTPlaneHit& hit, py::iterable bar_hits) {
            // The new array is completed before the hit is touched. The iterable may yield
            // references into this very hit, as in hit.SetBarHits(hit.GetBarHits()), and they must
            // still be valid while they are copied.
            QXTPlaneHit::QXTBarHitArray copies;
            // If the iterable raises halfway, the exception leaves from here and the hit keeps its
            // old bar hits.
            for (py::handle bar_hit : bar_hits) copies.push_back(Deref<QXTBarHit>(bar_hit));
            hit.SetBarHits(std::move(copies));
          },
          py::arg("bar_hits"), "Copies the bar hits.")
      .def(
          "AddBarHit", [](QXTPlaneHit& hit, py::handle bar_hit) { hit.AddBarHit(Deref<QXTBarHit>(bar_hit)); },
          py::arg("bar_hit"), "Appends a copy.");
}

// Binds the particle after the parts it is made of, so the docstring signatures pybind11 writes at
// definition time can use Python names for them.
void BindParticle(py::module_& zolt) {
  using ZOLT::QXTParticle;
  using ZOLT::QXTPlaneHit;
  using ZOLT::QXTSpacePoint;
  using ZOLT::QXTTrack;
  BindRecord<QXTSpacePoint>(zolt, "QXTSpacePoint", "A reconstructed point of a particle's path.")
      .def("GetPosition", &QXTSpacePoint::GetPosition, kChild)
      .def("SetPosition", &QXTSpacePoint::SetPosition);

  BindRecord<QXTTrack>(zolt, "QXTTrack", "The straight-line fit of a particle.")
      .def("GetOrigin", &QXTTrack::GetOrigin, kChild)
      .def("SetOrigin", &QXTTrack::SetOrigin)
      .def("GetChi2", &QXTTrack::GetChi2)
      .def("SetChi2", &QXTTrack::SetChi2)
      .def("GetRange", &QXTTrack::GetRange)
      .def("SetRange", &QXTTrack::SetRange);

  // GetTrack is overloaded, so the cast names the non-const version that returns a reference. With
  // kChild, particle.GetTrack().SetChi2(1.5) changes the particle's own track; under the default
  // policy a returned reference would be copied and the change lost. SetTrack uses Deref, not
  // CopyOrNull, as the track is a reference and there is no empty state to set.
  BindRecord<QXTParticle>(zolt, "QXTParticle", "A particle seen by the detector.")
      .def("GetPlaneHits", [](py::object self) { return ChildList(Deref<QXTParticle>(self).GetPlaneHits(), self); })
      .def(
          "SetPlaneHits",
          [](QXTParticle& particle, py::iterable hits) { particle.SetPlaneHits(Release<QXTParticle::QXTPlaneHitPArray>(CopyAll<QXTPlaneHit>(hits))); },
          py::arg("plane_hits"), "Copies the hits.")
      .def(
          "AddPlaneHit", [](QXTParticle& particle, py::handle hit) { particle.AddPlaneHit(CopyOrNull<QXTPlaneHit>(hit)); },
          py::arg("plane_hit"), "Appends a copy.")
      .def("GetSpacePoints",
           [](py::object self) { return ChildList(Deref<QXTParticle>(self).GetSpacePoints(), self); })
      .def(
          "SetSpacePoints",
          [](QXTParticle& particle, py::iterable points) {
            // CopyAll finishes first, so the points may come from this same particle. Release then
            // turns the copies into the array type the setter takes.
            particle.SetSpacePoints(Release<QXTParticle::QXTSpacePointPArray>(CopyAll<QXTSpacePoint>(points)));
          },
          py::arg("space_points"), "Copies the points.")
      .def(
          "AddSpacePoint",
          [](QXTParticle& particle, py::handle point) { particle.AddSpacePoint(CopyOrNull<QXTSpacePoint>(point)); },
          py::arg("space_point"), "Appends a copy.")
      .def("GetTrack", static_cast<QXTTrack& (QXTParticle::*)()>(&QXTParticle::GetTrack), kChild)
      .def(
          "SetTrack", [](QXTParticle& particle, py::handle track) { particle.SetTrack(Deref<QXTTrack>(track)); },
          py::arg("track"))
      .def("GetPlaneDensity", &QXTParticle::GetPlaneDensity)
      .def("SetPlaneDensity", &QXTParticle::SetPlaneDensity)
      .def("GetTotalChargeMA", &QXTParticle::GetTotalChargeMA)
      .def("SetTotalChargeMA", &QXTParticle::SetTotalChargeMA)
      .def("GetTotalChargeSA", &QXTParticle::GetTotalChargeSA)
      .def("SetTotalChargeSA", &QXTParticle::SetTotalChargeSA)
      .def("GetChargeRatioMA", &QXTParticle::GetChargeRatioMA)
      .def("SetChargeRatioMA", &QXTParticle::SetChargeRatioMA)
      .def("GetChargeRatioSA", &QXTParticle::GetChargeRatioSA)
      .def("SetChargeRatioSA", &QXTParticle::SetChargeRatioSA);
}

void BindEvents(py::module_& zolt) {
  using ZOLT::QXTEvent;
  using ZOLT::QXTParticle;
  using ZOLT::ReconEvent;
  using ZOLT::Spill;
  // The mother and daughter getters hand null pointers to pybind11, which turns them into None.
  // The setters accept a bare handle so that None reaches CopyOrNull.
  BindRecord<QXTEvent>(zolt, "QXTEvent", "The detector's view of one event (mother and daughter may be None).")
      .def("GetMotherPtr", &QXTEvent::GetMotherPtr, kChild)
      .def(
          "SetMotherPtr",
          [](QXTEvent& event, py::handle mother) { event.SetMotherPtr(CopyOrNull<QXTParticle>(mother)); },
          py::arg("mother"), "Copies the particle (None clears).")
      .def("GetDaughterPtr", &QXTEvent::GetDaughterPtr, kChild)
      .def(
          "SetDaughterPtr",
          [](QXTEvent& event, py::handle daughter) { event.SetDaughterPtr(CopyOrNull<QXTParticle>(daughter)); },
          py::arg("daughter"), "Copies the particle (None clears).");

  BindRecord<ReconEvent>(zolt, "ReconEvent", "One reconstructed event of a spill.")
      .def("GetQXTEvent", &ReconEvent::GetQXTEvent, kChild)
      .def(
          "SetQXTEvent", [](ReconEvent& event, py::handle qxt) { event.SetQXTEvent(CopyOrNull<QXTEvent>(qxt)); },
          py::arg("qxt_event"), "Copies the event (None clears).");

  BindRecord<Spill>(zolt, "Spill", "One spill of the accelerator.")
      .def("GetDaqEventType", &Spill::GetDaqEventType)
      .def("SetDaqEventType", &Spill::SetDaqEventType)
      .def("GetRunNumber", &Spill::GetRunNumber)
      .def("SetRunNumber", &Spill::SetRunNumber)
      .def("GetSpillNumber", &Spill::GetSpillNumber)
      .def("SetSpillNumber", &Spill::SetSpillNumber)
      .def(
          "GetReconEvents",
          [](py::object self) -> py::object {
            // The event list is held by pointer, so a missing list and an empty one are different
            // states: the first reads as None, the second as [].
            const Spill::ReconEventPArray* events = Deref<Spill>(self).GetReconEvents();
            if (!events) return py::none();
            return ChildList(*events, self);
          },
          "The events as a list, or None when the spill carries no event list.")
      .def(
          "SetReconEvents",
          [](Spill& spill, py::handle events) {
            // None maps to a null list, the counterpart of the None that GetReconEvents returns.
            // Passing [] instead gives the spill a list with no events.
            if (events.is_none()) return spill.SetReconEvents(nullptr);
            // The handle is borrowed and converted to an iterable by hand, because None had to be
            // let through first; a value that is not iterable raises TypeError here, before the
            // spill changes.
            auto list = std::make_unique<Spill::ReconEventPArray>(Release<Spill::ReconEventPArray>(CopyAll<ReconEvent>(py::iterable(py::reinterpret_borrow<py::object>(events)))));
            // Ownership of the list itself goes to the spill, in addition to that of the events
            // inside it.
            spill.SetReconEvents(list.release());
          },
          py::arg("recon_events"), "Copies the events (None: no event list).");
}

void BindData(py::module_& zolt) {
  using ZOLT::Data;
  using ZOLT::Spill;
  BindRecord<Data>(zolt, "Data", "The top record of a spill's data.")
      .def("GetSpill", &Data::GetSpill, kChild, "The spill, or None.")
      .def(
          "SetSpill", [](Data& data, py::handle spill) { data.SetSpill(CopyOrNull<Spill>(spill)); }, py::arg("spill"),
          "Copies the spill (None clears).");
}

// The proxy texts follow ROOT's "<ROOT.Class object ("what it is") at 0x...>", with what
// identifies an image: its run and spill and the identifiers of its canvases.
std::string ProxyRepr(const std::string& class_name, const std::string& what, const void* address) {
  // The address is a const void pointer, so the stream prints it as an address in the platform's
  // own format whatever the record's type.
  std::ostringstream text;
  text << "<ROOT." << class_name << " object (" << what << ") at " << address << ">";
  return text.str();
}

// For run 7 and spill 2 with wrappers a and b this gives "run 7, spill 2: a, b"; without wrappers
// it is just "run 7, spill 2".
std::string DescribeImage(const ZOLT::Image& image) {
  std::string text = "run " + std::to_string(image.GetRunNumber()) + ", spill " + std::to_string(image.GetSpillNumber());
  // Starts as the colon and becomes a comma after the first wrapper, so nothing trails when the
  // image has no wrappers.
  const char* separator = ": ";
  for (const ZOLT::CanvasWrapper* wrapper : image.GetCanvasWrappers()) {
    // Null entries are possible because CanvasWrappersPushBack passes its argument through
    // CopyOrNull; they are shown as null instead of being dereferenced.
    text += separator + (wrapper ? wrapper->GetIdentifier() : std::string("null"));
    separator = ", ";
  }
  return text;
}

void BindImages(py::module_& zolt) {
  using ZOLT::CanvasWrapper;
  using ZOLT::Image;
  using ZOLT::ImageData;
  // GetCanvas uses plain reference, not kChild: the canvas does not belong to the wrapper, so its
  // proxy has no need to keep the wrapper alive.
  BindRecord<CanvasWrapper>(zolt, "CanvasWrapper", "A live canvas with the identifier and description shown.")
      .def("GetCanvas", &CanvasWrapper::GetCanvas, py::return_value_policy::reference,
           "The canvas (ROOT objects live until the process ends).")
      .def(
          "SetCanvas",
          [](CanvasWrapper& wrapper, py::handle canvas) {
            // None clears the reference. Otherwise the address of the live canvas is stored, so
            // later drawing on that canvas is seen through the wrapper too.
            wrapper.SetCanvas(canvas.is_none() ? nullptr : &Deref<TCanvas>(canvas));
          },
          py::arg("canvas"), "Refers to the canvas (not copied, not owned).")
      .def("GetDescription", &CanvasWrapper::GetDescription)
      .def("SetDescription", &CanvasWrapper::SetDescription)
      .def("GetIdentifier", &CanvasWrapper::GetIdentifier)
      .def("SetIdentifier", &CanvasWrapper::SetIdentifier)
      .def("__repr__", [](const CanvasWrapper& wrapper) {
        return ProxyRepr(CanvasWrapper::Class_Name(), "\"" + wrapper.GetIdentifier() + "\"", &wrapper);
      });

  BindRecord<Image>(zolt, "Image", "The plots made for one spill.")
      .def("GetRunNumber", &Image::GetRunNumber)
      .def("SetRunNumber", &Image::SetRunNumber)
      .def("GetSpillNumber", &Image::GetSpillNumber)
      .def("SetSpillNumber", &Image::SetSpillNumber)
      .def(
          "GetCanvasWrappers", [](py::object self) { return ChildList(Deref<Image>(self).GetCanvasWrappers(), self); },
          "The wrappers in order.")
      .def(
          "CanvasWrappersPushBack",
          [](Image& image, py::handle wrapper) { image.CanvasWrappersPushBack(CopyOrNull<CanvasWrapper>(wrapper)); },
          py::arg("wrapper"), "Appends a copy (referring to the same canvas).")
      .def(
          "SetCanvasWrappers",
          [](Image& image, py::iterable wrappers) {
            image.SetCanvasWrappers(Release<std::vector<CanvasWrapper*>>(CopyAll<CanvasWrapper>(wrappers)));
          },
          py::arg("wrappers"), "Copies the wrappers.")
      .def("__repr__",
           [](const Image& image) { return ProxyRepr(Image::Class_Name(), DescribeImage(image), &image); });

  BindRecord<ImageData>(zolt, "ImageData", "The reducer's output record.")
      .def("GetEventType", &ImageData::GetEventType)
      .def("SetEventType", &ImageData::SetEventType)
      .def("GetImage", &ImageData::GetImage, kChild, "The image, or None.")
      .def(
          "SetImage", [](ImageData& data, py::handle image) { data.SetImage(CopyOrNull<Image>(image)); },
          py::arg("image"), "Copies the image (None clears).")
      .def("__repr__", [](const ImageData& data) {
        // The image may be missing, so it is tested before DescribeImage dereferences it. The text
        // then describes the image, while the address printed is that of the ImageData.
        const std::string what = data.GetImage() ? DescribeImage(*data.GetImage()) : std::string("no image");
        return ProxyRepr(ImageData::Class_Name(), what, &data);
      });
}

}  // namespace

long LiveJsonCapsules() { return gLiveJsonCapsules.load(); }

void register_records(py::module_& root) {
  py::module_ zolt = root.def_submodule("ZOLT", "The framework's records (namespace ZOLT).");
  // Translates ZOLT::Exception for functions bound in this module only. The Python class derives
  // from RuntimeError, so callers can catch either.
  py::register_local_exception<ZOLT::Exception>(zolt, "Exception", PyExc_RuntimeError);
  BindHeadersAndFooters(zolt);
  BindHits(zolt);
  BindParticle(zolt);
  BindEvents(zolt);
  BindData(zolt);
  BindImages(zolt);
  zolt.def("JsonCapsule", &JsonCapsule, py::arg("text"),
           "A PyCapsule named \"JsonCpp\" owning the Json::Value parsed from text (deleted with the capsule). "
           "Raises ROOT.ZOLT.Exception when the text does not parse.");
}

}  // namespace pyroot
