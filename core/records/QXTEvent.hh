#ifndef CORE_RECORDS_QXTEVENT_HH
#define CORE_RECORDS_QXTEVENT_HH

#include "core/records/QXTParticle.hh"

namespace ZOLT {

/// The detector's view of one event: the mother particle and its decay
/// daughter, either of which may be absent (null). Owns both.
class QXTEvent {
 public:
  QXTEvent() : _mother(nullptr), _daughter(nullptr) {}
  /// Deep copy of both particles.
  QXTEvent(const QXTEvent& other);
  QXTEvent& operator=(const QXTEvent& other);
  virtual ~QXTEvent();

  static const char* Class_Name() { return "ZOLT::QXTEvent"; }

  QXTParticle* GetMotherPtr() const { return _mother; }
  /// Takes ownership; deletes the mother held before.
  void SetMotherPtr(QXTParticle* mother);
  QXTParticle* GetDaughterPtr() const { return _daughter; }
  /// Takes ownership; deletes the daughter held before.
  void SetDaughterPtr(QXTParticle* daughter);

 private:
  QXTParticle* _mother;
  QXTParticle* _daughter;
};

}  // namespace ZOLT

#endif
