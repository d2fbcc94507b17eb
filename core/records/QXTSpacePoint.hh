/*
 * Holds one position by value behind a getter and a setter, so copying a point copies its
 * coordinates and leaves the two independent.
 */
#ifndef CORE_RECORDS_QXTSPACEPOINT_HH
#define CORE_RECORDS_QXTSPACEPOINT_HH

#include "core/records/ThreeVector.hh"

namespace ZOLT {

/// A reconstructed point of a particle's path.
class QXTSpacePoint {
 public:
  // A point whose position was not set reads as the origin, (0, 0, 0).
  QXTSpacePoint() : _position(0., 0., 0.) {}
  QXTSpacePoint(const QXTSpacePoint& other) = default;
  QXTSpacePoint& operator=(const QXTSpacePoint& other) = default;
  virtual ~QXTSpacePoint() {}

  static const char* Class_Name() { return "ZOLT::QXTSpacePoint"; }

  const ThreeVector& GetPosition() const { return _position; }
  void SetPosition(ThreeVector position) { _position = position; }

 private:
  ThreeVector _position;
};

}  // namespace ZOLT

#endif
