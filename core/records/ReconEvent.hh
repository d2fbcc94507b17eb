#ifndef CORE_RECORDS_RECONEVENT_HH
#define CORE_RECORDS_RECONEVENT_HH

#include "core/records/QXTEvent.hh"

namespace ZOLT {

/// One reconstructed event of a spill; the detector part may be absent (null).
class ReconEvent {
 public:
  ReconEvent() : _qxt_event(nullptr) {}
  /// Deep copy of the detector event.
  ReconEvent(const ReconEvent& other);
  ReconEvent& operator=(const ReconEvent& other);
  virtual ~ReconEvent();

  static const char* Class_Name() { return "ZOLT::ReconEvent"; }

  QXTEvent* GetQXTEvent() const { return _qxt_event; }
  /// Takes ownership; deletes the event held before.
  void SetQXTEvent(QXTEvent* qxt_event);

 private:
  QXTEvent* _qxt_event;
};

}  // namespace ZOLT

#endif
