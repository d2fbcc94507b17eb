/*
 * Gives a spill sole ownership of its list of events and of the events in it: copies duplicate
 * both, and the setter takes over the list it is given.
 */
#include "core/records/Spill.hh"

#include <memory>

#include "OwnedCopies.hh"

namespace ZOLT {

Spill::Spill(const Spill& other)
    : _daq_event_type(other._daq_event_type),
      _recon_events(_copy_events(other._recon_events)),
      _run_number(other._run_number),
      _spill_number(other._spill_number) {}

Spill& Spill::operator=(const Spill& other) {
  if (this == &other) return *this;
  // Both copies are made before any member changes, so if one throws, the spill keeps its old
  // contents.
  std::string daq_event_type = other._daq_event_type;
  SetReconEvents(_copy_events(other._recon_events));
  _daq_event_type = std::move(daq_event_type);
  _run_number = other._run_number;
  _spill_number = other._spill_number;
  return *this;
}

Spill::~Spill() { _delete_events(_recon_events); }

void Spill::SetReconEvents(ReconEventPArray* recon_events) {
  if (recon_events == _recon_events) return;  // re-setting the same list must not free it
  _delete_events(_recon_events);
  _recon_events = recon_events;
}

void Spill::_delete_events(ReconEventPArray* events) {
  if (!events) return;
  detail::delete_all(*events);
  delete events;
}

Spill::ReconEventPArray* Spill::_copy_events(const ReconEventPArray* events) {
  // A missing list stays null in the copy instead of becoming an empty one.
  if (!events) return nullptr;
  return new ReconEventPArray(detail::copy_all(*events));
}

}  // namespace ZOLT
