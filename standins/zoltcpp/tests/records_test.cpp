/*
 * Tests the records' class names, empty defaults and ownership of their children. make_particle
 * and make_data build trees of heap-allocated records whose values derive from a marker, and
 * expect_particle and expect_data check a tree against the same marker. That lets a test change
 * and destroy an original and then verify its copy. A parent takes over the children handed to it,
 * so the tests delete just the root of a tree.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/records/CanvasWrapper.hh"
#include "core/records/Data.hh"
#include "core/records/Image.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/QXTBarHit.hh"
#include "core/records/QXTEvent.hh"
#include "core/records/QXTParticle.hh"
#include "core/records/QXTPlaneHit.hh"
#include "core/records/QXTSpacePoint.hh"
#include "core/records/QXTTrack.hh"
#include "core/records/ReconEvent.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "core/records/Spill.hh"

namespace ZOLT {
namespace {

// ROOT identifies a class by this name, so the namespace has to be part of it.
TEST(Records, ClassNameIsTheFullName) {
  const struct {
    const char* actual;
    const char* expected;
  } cases[] = {
      {QXTBarHit::Class_Name(), "ZOLT::QXTBarHit"},
      {QXTPlaneHit::Class_Name(), "ZOLT::QXTPlaneHit"},
      {QXTSpacePoint::Class_Name(), "ZOLT::QXTSpacePoint"},
      {QXTTrack::Class_Name(), "ZOLT::QXTTrack"},
      {QXTParticle::Class_Name(), "ZOLT::QXTParticle"},
      {QXTEvent::Class_Name(), "ZOLT::QXTEvent"},
      {ReconEvent::Class_Name(), "ZOLT::ReconEvent"},
      {Spill::Class_Name(), "ZOLT::Spill"},
      {Data::Class_Name(), "ZOLT::Data"},
      {JobHeaderData::Class_Name(), "ZOLT::JobHeaderData"},
      {JobFooterData::Class_Name(), "ZOLT::JobFooterData"},
      {RunHeaderData::Class_Name(), "ZOLT::RunHeaderData"},
      {RunFooterData::Class_Name(), "ZOLT::RunFooterData"},
      {CanvasWrapper::Class_Name(), "ZOLT::CanvasWrapper"},
      {Image::Class_Name(), "ZOLT::Image"},
      {ImageData::Class_Name(), "ZOLT::ImageData"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.expected, c.actual);
}

// Child pointers start out null, so code that reads a fresh record has to test them before
// following them.
TEST(Records, DefaultsAreEmpty) {
  Spill spill;
  EXPECT_EQ(nullptr, spill.GetReconEvents());
  EXPECT_EQ("", spill.GetDaqEventType());
  EXPECT_EQ(0, spill.GetRunNumber());
  EXPECT_EQ(nullptr, Data().GetSpill());
  EXPECT_EQ(nullptr, ReconEvent().GetQXTEvent());
  EXPECT_EQ(nullptr, QXTEvent().GetMotherPtr());
  EXPECT_EQ(nullptr, QXTEvent().GetDaughterPtr());
  ImageData image_data;
  EXPECT_EQ(nullptr, image_data.GetImage());
  EXPECT_EQ("", image_data.GetEventType());
  EXPECT_EQ(nullptr, CanvasWrapper().GetCanvas());
  EXPECT_EQ(0., QXTParticle().GetChargeRatioSA());
}

// A particle with one plane hit (plane 3, one bar), one space point and a track.
QXTParticle* make_particle(double marker) {
  // The marker goes into the plane hit's charge, the point's x, the track's chi2 and the plane
  // density, so particles made with different markers can be told apart at each of these levels.
  QXTParticle* particle = new QXTParticle();
  QXTPlaneHit* hit = new QXTPlaneHit();
  hit->SetPlane(3);
  hit->SetCharge(marker);
  QXTBarHit bar;
  bar.SetChannel(125);
  // Bar hits are held by value, so a local object is enough here, unlike the plane hits and space
  // points, which are passed as heap pointers.
  hit->AddBarHit(bar);
  particle->AddPlaneHit(hit);
  QXTSpacePoint* point = new QXTSpacePoint();
  point->SetPosition(ThreeVector(marker, 2., 3.));
  particle->AddSpacePoint(point);
  // GetTrack returns a reference, so this changes the particle's own track.
  particle->GetTrack().SetChi2(marker);
  particle->SetPlaneDensity(marker);
  return particle;
}

// Sizes are asserted before elements are indexed, because a failed ASSERT leaves this function at
// once. It does not stop the caller, which carries on with its next check. Exact comparison works
// since the markers are small whole numbers that are stored and read back unchanged.
void expect_particle(const QXTParticle* particle, double marker) {
  ASSERT_NE(nullptr, particle);
  ASSERT_EQ(1u, particle->GetPlaneHits().size());
  EXPECT_EQ(3, particle->GetPlaneHits()[0]->GetPlane());
  EXPECT_EQ(marker, particle->GetPlaneHits()[0]->GetCharge());
  ASSERT_EQ(1u, particle->GetPlaneHits()[0]->GetBarHits().size());
  EXPECT_EQ(125, particle->GetPlaneHits()[0]->GetBarHits()[0].GetChannel());
  ASSERT_EQ(1u, particle->GetSpacePoints().size());
  EXPECT_EQ(marker, particle->GetSpacePoints()[0]->GetPosition().X());
  EXPECT_EQ(marker, particle->GetTrack().GetChi2());
  EXPECT_EQ(marker, particle->GetPlaneDensity());
}

// The mother gets the marker and the daughter the marker plus one: make_data(1.) gives 1 and 2, so
// a copy that swaps them or uses one for both is noticed. The caller owns the returned tree.
Data* make_data(double marker) {
  QXTEvent* qxt = new QXTEvent();
  qxt->SetMotherPtr(make_particle(marker));
  qxt->SetDaughterPtr(make_particle(marker + 1));
  ReconEvent* event = new ReconEvent();
  event->SetQXTEvent(qxt);
  Spill* spill = new Spill();
  spill->SetDaqEventType("physics_event");
  spill->SetRunNumber(1234);
  // The second event has no QXTEvent, so copying the spill also has to cope with a null child. The
  // spill takes over the array together with its events.
  spill->SetReconEvents(new Spill::ReconEventPArray{event, new ReconEvent()});
  Data* data = new Data();
  data->SetSpill(spill);
  return data;
}

void expect_data(const Data* data, double marker) {
  ASSERT_NE(nullptr, data);
  ASSERT_NE(nullptr, data->GetSpill());
  EXPECT_EQ("physics_event", data->GetSpill()->GetDaqEventType());
  EXPECT_EQ(1234, data->GetSpill()->GetRunNumber());
  ASSERT_NE(nullptr, data->GetSpill()->GetReconEvents());
  const Spill::ReconEventPArray& events = *data->GetSpill()->GetReconEvents();
  ASSERT_EQ(2u, events.size());
  // The empty event must stay empty in a copy too.
  EXPECT_EQ(nullptr, events[1]->GetQXTEvent());
  const QXTEvent* qxt = events[0]->GetQXTEvent();
  ASSERT_NE(nullptr, qxt);
  expect_particle(qxt->GetMotherPtr(), marker);
  expect_particle(qxt->GetDaughterPtr(), marker + 1);
}

// For every owning record: a copy (constructed or assigned) must hold its own
// children, so destroying the original leaves it readable (under ASan a shared
// child shows up as a use-after-free or double free), and it must not see
// changes made to the original.
TEST(Records, DeepCopiesOutliveAndIgnoreTheOriginal) {
  // Each check builds its own objects and runs once per way of copying: false uses the copy
  // constructor, true the assignment operator.
  const struct {
    const char* record;
    std::function<void(bool assign)> check;
  } cases[] = {
      {"QXTParticle",
       [](bool assign) {
         std::unique_ptr<QXTParticle> original(make_particle(1.));
         std::unique_ptr<QXTParticle> previous(make_particle(9.));
         // The assignment target already holds children marked 9, so assignment must replace them.
         // If it appended instead, expect_particle would find two plane hits rather than one.
         QXTParticle copy(*previous);
         std::unique_ptr<QXTParticle> holder;
         if (assign) {
           copy = *original;
         } else {
           holder.reset(new QXTParticle(*original));
         }
         const QXTParticle& result = assign ? copy : *holder;
         // The original is changed before it is destroyed: a shared plane hit would now show a
         // charge of -1 in the copy, where 1 is expected.
         original->GetPlaneHits()[0]->SetCharge(-1.);
         original->SetPlaneHits({});
         original.reset();
         expect_particle(&result, 1.);
       }},
      {"QXTEvent",
       [](bool assign) {
         std::unique_ptr<QXTEvent> original(new QXTEvent());
         original->SetMotherPtr(make_particle(1.));
         original->SetDaughterPtr(make_particle(2.));
         QXTEvent assigned;
         // The target starts with a mother but no daughter, so assignment has to replace one child
         // and fill in the other.
         assigned.SetMotherPtr(make_particle(7.));
         std::unique_ptr<QXTEvent> copy;
         if (assign) {
           assigned = *original;
         } else {
           copy.reset(new QXTEvent(*original));
         }
         const QXTEvent& result = assign ? assigned : *copy;
         original->GetMotherPtr()->SetPlaneDensity(-1.);
         original.reset();
         expect_particle(result.GetMotherPtr(), 1.);
         expect_particle(result.GetDaughterPtr(), 2.);
       }},
      {"ReconEvent",
       [](bool assign) {
         std::unique_ptr<ReconEvent> original(new ReconEvent());
         original->SetQXTEvent(new QXTEvent());
         original->GetQXTEvent()->SetMotherPtr(make_particle(1.));
         ReconEvent assigned;
         // This target's QXTEvent has no mother, so the mother found later must have come from the
         // original.
         assigned.SetQXTEvent(new QXTEvent());
         std::unique_ptr<ReconEvent> copy;
         if (assign) {
           assigned = *original;
         } else {
           copy.reset(new ReconEvent(*original));
         }
         const ReconEvent& result = assign ? assigned : *copy;
         // Takes the mother away from the original's event; a copy sharing that event would lose
         // its mother as well.
         original->GetQXTEvent()->SetMotherPtr(nullptr);
         original.reset();
         ASSERT_NE(nullptr, result.GetQXTEvent());
         expect_particle(result.GetQXTEvent()->GetMotherPtr(), 1.);
       }},
      {"Spill and Data",
       [](bool assign) {
         std::unique_ptr<Data> original(make_data(1.));
         Data assigned;
         // Gives the target an empty spill that the assignment has to replace.
         assigned.SetSpill(new Spill());
         std::unique_ptr<Data> copy;
         if (assign) {
           assigned = *original;
         } else {
           copy.reset(new Data(*original));
         }
         const Data& result = assign ? assigned : *copy;
         // Both changes would reach the copy through a shared spill: the text would no longer be
         // "physics_event" and the event list would be null.
         original->GetSpill()->SetDaqEventType("changed");
         original->GetSpill()->SetReconEvents(nullptr);
         original.reset();
         expect_data(&result, 1.);
       }},
      {"Image and ImageData",
       [](bool assign) {
         std::unique_ptr<ImageData> original(new ImageData());
         original->SetEventType("Image");
         Image* image = new Image();
         image->SetSpillNumber(7);
         CanvasWrapper* wrapper = new CanvasWrapper();
         wrapper->SetIdentifier("hits");
         // Supplies a distinct non-null address to compare; being static, it stays valid however
         // long the records live.
         static char canvas_stand_in;  // the records never dereference the canvas
         TCanvas* live_canvas = reinterpret_cast<TCanvas*>(&canvas_stand_in);
         wrapper->SetCanvas(live_canvas);
         image->CanvasWrappersPushBack(wrapper);
         original->SetImage(image);
         ImageData assigned;
         // An empty image without wrappers, so the single wrapper expected later proves that it
         // was replaced.
         assigned.SetImage(new Image());
         std::unique_ptr<ImageData> copy;
         if (assign) {
           assigned = *original;
         } else {
           copy.reset(new ImageData(*original));
         }
         const ImageData& result = assign ? assigned : *copy;
         // The wrapper belongs to the original's image, so it may be changed through this pointer
         // only until the original is destroyed below.
         wrapper->SetIdentifier("changed");
         original.reset();
         EXPECT_EQ("Image", result.GetEventType());
         ASSERT_NE(nullptr, result.GetImage());
         EXPECT_EQ(7, result.GetImage()->GetSpillNumber());
         ASSERT_EQ(1u, result.GetImage()->GetCanvasWrappers().size());
         const CanvasWrapper* copied = result.GetImage()->GetCanvasWrappers()[0];
         EXPECT_EQ("hits", copied->GetIdentifier());
         // The canvas is the exception to deep copying: the wrapper is duplicated, but the pointer
         // inside it stays the same.
         EXPECT_EQ(live_canvas, copied->GetCanvas()) << "the copy must share the live canvas";
       }},
  };
  // A failed ASSERT inside a check ends that check alone, so the remaining records still run; the
  // trace tells which record and which way of copying failed.
  for (const auto& c : cases) {
    for (bool assign : {false, true}) {
      SCOPED_TRACE(std::string(c.record) + (assign ? " assigned" : " copy-constructed"));
      c.check(assign);
    }
  }
}

TEST(Records, SelfAssignmentKeepsTheChildren) {
  std::unique_ptr<Data> data(make_data(1.));
  // Both names refer to one object, so an assignment that freed its old children before copying
  // from the source would read deleted records.
  Data& alias = *data;
  *data = alias;
  expect_data(data.get(), 1.);
}

// Re-setting the pointer a record already owns must not free it.
TEST(Records, SettingTheOwnedChildAgainKeepsIt) {
  std::unique_ptr<Data> data(make_data(1.));
  // Works down from the spill to the mother. A setter that deleted its old child without comparing
  // pointers first would leave the record holding freed memory, which the next lines and the final
  // check go on to read.
  data->SetSpill(data->GetSpill());
  data->GetSpill()->SetReconEvents(data->GetSpill()->GetReconEvents());
  ReconEvent* event = (*data->GetSpill()->GetReconEvents())[0];
  event->SetQXTEvent(event->GetQXTEvent());
  event->GetQXTEvent()->SetMotherPtr(event->GetQXTEvent()->GetMotherPtr());
  expect_data(data.get(), 1.);
}

}  // namespace
}  // namespace ZOLT
