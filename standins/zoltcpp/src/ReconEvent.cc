/*
 * Manages a record that owns one event or none through a raw pointer: copies duplicate the event,
 * and the setter frees the old one before taking over its argument.
 */
#include "core/records/ReconEvent.hh"

#include "OwnedCopies.hh"

namespace ZOLT {

ReconEvent::ReconEvent(const ReconEvent& other)
    : _qxt_event(detail::copy_or_null(other._qxt_event)) {}

ReconEvent& ReconEvent::operator=(const ReconEvent& other) {
  if (this == &other) return *this;
  SetQXTEvent(detail::copy_or_null(other._qxt_event));
  return *this;
}

ReconEvent::~ReconEvent() { delete _qxt_event; }

void ReconEvent::SetQXTEvent(QXTEvent* qxt_event) {
  if (qxt_event == _qxt_event) return;  // re-setting the same event must not free it
  delete _qxt_event;
  _qxt_event = qxt_event;
}

}  // namespace ZOLT
