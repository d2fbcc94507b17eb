#ifndef CORE_RECORDS_SPILL_HH
#define CORE_RECORDS_SPILL_HH

#include <string>
#include <utility>
#include <vector>

#include "core/records/ReconEvent.hh"

namespace ZOLT {

/// One spill of the accelerator: its DAQ event type, numbering and the
/// reconstructed events. The event list may be absent (null); when present the
/// spill owns the list and every event in it.
class Spill {
 public:
  typedef std::vector<ReconEvent*> ReconEventPArray;

  Spill() : _recon_events(nullptr), _run_number(0), _spill_number(0) {}
  /// Deep copy of the event list and its events.
  Spill(const Spill& other);
  Spill& operator=(const Spill& other);
  virtual ~Spill();

  static const char* Class_Name() { return "ZOLT::Spill"; }

  std::string GetDaqEventType() const { return _daq_event_type; }
  void SetDaqEventType(std::string type) { _daq_event_type = std::move(type); }

  /// Null when the spill carries no event list.
  ReconEventPArray* GetReconEvents() const { return _recon_events; }
  /// Takes ownership of the list and its events; deletes the ones held before.
  void SetReconEvents(ReconEventPArray* recon_events);

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }
  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int spill_number) { _spill_number = spill_number; }

 private:
  static void _delete_events(ReconEventPArray* events);
  static ReconEventPArray* _copy_events(const ReconEventPArray* events);

  std::string _daq_event_type;
  ReconEventPArray* _recon_events;
  int _run_number;
  int _spill_number;
};

}  // namespace ZOLT

#endif
