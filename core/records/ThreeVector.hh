#ifndef CORE_RECORDS_THREEVECTOR_HH
#define CORE_RECORDS_THREEVECTOR_HH

#include "TVector3.h"

namespace ZOLT {

/// Positions in the records are ROOT three-vectors.
typedef TVector3 ThreeVector;

}  // namespace ZOLT

#endif
