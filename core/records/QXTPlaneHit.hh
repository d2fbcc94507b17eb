#ifndef CORE_RECORDS_QXTPLANEHIT_HH
#define CORE_RECORDS_QXTPLANEHIT_HH

#include <utility>
#include <vector>

#include "core/records/QXTBarHit.hh"

namespace ZOLT {

/// A plane crossed by a particle: which plane, its orientation, the charge
/// deposited and the bars that fired. Bar hits are held by value.
class QXTPlaneHit {
 public:
  typedef std::vector<QXTBarHit> QXTBarHitArray;

  QXTPlaneHit() : _plane(0), _orientation(0), _charge(0.) {}
  QXTPlaneHit(const QXTPlaneHit& other) = default;
  QXTPlaneHit& operator=(const QXTPlaneHit& other) = default;
  virtual ~QXTPlaneHit() {}

  static const char* Class_Name() { return "ZOLT::QXTPlaneHit"; }

  int GetPlane() const { return _plane; }
  void SetPlane(int plane) { _plane = plane; }
  int GetOrientation() const { return _orientation; }
  void SetOrientation(int orientation) { _orientation = orientation; }
  double GetCharge() const { return _charge; }
  void SetCharge(double charge) { _charge = charge; }

  const QXTBarHitArray& GetBarHits() const { return _bar_hits; }
  QXTBarHitArray& GetBarHits() { return _bar_hits; }
  void SetBarHits(QXTBarHitArray bar_hits) { _bar_hits = std::move(bar_hits); }
  void AddBarHit(const QXTBarHit& bar_hit) { _bar_hits.push_back(bar_hit); }

 private:
  int _plane;
  int _orientation;
  double _charge;
  QXTBarHitArray _bar_hits;
};

}  // namespace ZOLT

#endif
