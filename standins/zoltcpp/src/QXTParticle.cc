#include "core/records/QXTParticle.hh"

#include <utility>

#include "OwnedCopies.hh"

namespace ZOLT {

QXTParticle::QXTParticle()
    : _plane_density(0.),
      _total_charge_ma(0.),
      _total_charge_sa(0.),
      _charge_ratio_ma(0.),
      _charge_ratio_sa(0.) {}

QXTParticle::QXTParticle(const QXTParticle& other)
    : _track(other._track),
      _plane_density(other._plane_density),
      _total_charge_ma(other._total_charge_ma),
      _total_charge_sa(other._total_charge_sa),
      _charge_ratio_ma(other._charge_ratio_ma),
      _charge_ratio_sa(other._charge_ratio_sa) {
  _copy_children(other);
}

// Copy first, then swap: the old children leave with the temporary, and a
// failed copy leaves this particle untouched.
QXTParticle& QXTParticle::operator=(const QXTParticle& other) {
  if (this == &other) return *this;
  QXTParticle copy(other);
  std::swap(_plane_hits, copy._plane_hits);
  std::swap(_space_points, copy._space_points);
  _track = copy._track;
  _plane_density = copy._plane_density;
  _total_charge_ma = copy._total_charge_ma;
  _total_charge_sa = copy._total_charge_sa;
  _charge_ratio_ma = copy._charge_ratio_ma;
  _charge_ratio_sa = copy._charge_ratio_sa;
  return *this;
}

QXTParticle::~QXTParticle() { _delete_children(); }

void QXTParticle::SetPlaneHits(QXTPlaneHitPArray plane_hits) {
  detail::delete_all(_plane_hits);
  _plane_hits = std::move(plane_hits);
}

void QXTParticle::SetSpacePoints(QXTSpacePointPArray space_points) {
  detail::delete_all(_space_points);
  _space_points = std::move(space_points);
}

void QXTParticle::_delete_children() {
  detail::delete_all(_plane_hits);
  detail::delete_all(_space_points);
}

// Called from the copy constructor only, where a throw would skip the
// destructor: the hits copied so far must not be left behind.
void QXTParticle::_copy_children(const QXTParticle& other) {
  _plane_hits = detail::copy_all(other._plane_hits);
  try {
    _space_points = detail::copy_all(other._space_points);
  } catch (...) {
    detail::delete_all(_plane_hits);
    throw;
  }
}

}  // namespace ZOLT
