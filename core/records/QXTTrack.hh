/*
 * Plain value record of a fit's results: it computes nothing, and its members change only through
 * the setters or by assigning a whole track.
 */
#ifndef CORE_RECORDS_QXTTRACK_HH
#define CORE_RECORDS_QXTTRACK_HH

#include "core/records/ThreeVector.hh"

namespace ZOLT {

/// The straight-line fit of a particle: its origin, fit quality and range.
class QXTTrack {
 public:
  // All zeros also stands for a track not filled in; no flag tells it from a fit with these
  // values.
  QXTTrack() : _origin(0., 0., 0.), _chi2(0.), _range(0.) {}
  QXTTrack(const QXTTrack& other) = default;
  QXTTrack& operator=(const QXTTrack& other) = default;
  virtual ~QXTTrack() {}

  static const char* Class_Name() { return "ZOLT::QXTTrack"; }

  const ThreeVector& GetOrigin() const { return _origin; }
  void SetOrigin(ThreeVector origin) { _origin = origin; }
  double GetChi2() const { return _chi2; }
  // Stored unchecked, so a negative value is kept too.
  void SetChi2(double chi2) { _chi2 = chi2; }
  double GetRange() const { return _range; }
  void SetRange(double range) { _range = range; }

 private:
  ThreeVector _origin;
  double _chi2;
  double _range;
};

}  // namespace ZOLT

#endif
