#ifndef CORE_RECORDS_QXTPARTICLE_HH
#define CORE_RECORDS_QXTPARTICLE_HH

#include <vector>

#include "core/records/QXTPlaneHit.hh"
#include "core/records/QXTSpacePoint.hh"
#include "core/records/QXTTrack.hh"

namespace ZOLT {

/// A particle seen by the detector. Owns its plane hits and space points
/// (deleted with it or when replaced, deep-copied on copy).
class QXTParticle {
 public:
  typedef std::vector<QXTPlaneHit*> QXTPlaneHitPArray;
  typedef std::vector<QXTSpacePoint*> QXTSpacePointPArray;

  QXTParticle();
  /// Deep copy: the copy owns copies of every hit and point.
  QXTParticle(const QXTParticle& other);
  QXTParticle& operator=(const QXTParticle& other);
  virtual ~QXTParticle();

  static const char* Class_Name() { return "ZOLT::QXTParticle"; }

  const QXTPlaneHitPArray& GetPlaneHits() const { return _plane_hits; }
  /// Takes ownership of the hits; deletes the ones held before.
  void SetPlaneHits(QXTPlaneHitPArray plane_hits);
  /// Takes ownership of the hit.
  void AddPlaneHit(QXTPlaneHit* plane_hit) { _plane_hits.push_back(plane_hit); }

  const QXTSpacePointPArray& GetSpacePoints() const { return _space_points; }
  /// Takes ownership of the points; deletes the ones held before.
  void SetSpacePoints(QXTSpacePointPArray space_points);
  /// Takes ownership of the point.
  void AddSpacePoint(QXTSpacePoint* space_point) { _space_points.push_back(space_point); }

  const QXTTrack& GetTrack() const { return _track; }
  QXTTrack& GetTrack() { return _track; }
  void SetTrack(const QXTTrack& track) { _track = track; }

  double GetPlaneDensity() const { return _plane_density; }
  void SetPlaneDensity(double plane_density) { _plane_density = plane_density; }
  double GetTotalChargeMA() const { return _total_charge_ma; }
  void SetTotalChargeMA(double charge) { _total_charge_ma = charge; }
  double GetTotalChargeSA() const { return _total_charge_sa; }
  void SetTotalChargeSA(double charge) { _total_charge_sa = charge; }
  double GetChargeRatioMA() const { return _charge_ratio_ma; }
  void SetChargeRatioMA(double ratio) { _charge_ratio_ma = ratio; }
  double GetChargeRatioSA() const { return _charge_ratio_sa; }
  void SetChargeRatioSA(double ratio) { _charge_ratio_sa = ratio; }

 private:
  void _delete_children();
  void _copy_children(const QXTParticle& other);

  QXTPlaneHitPArray _plane_hits;
  QXTSpacePointPArray _space_points;
  QXTTrack _track;
  double _plane_density;
  double _total_charge_ma;
  double _total_charge_sa;
  double _charge_ratio_ma;
  double _charge_ratio_sa;
};

}  // namespace ZOLT

#endif
