// TVector3: a three-vector of doubles.
#ifndef ROOT_TVector3
#define ROOT_TVector3

#include <cmath>

#include "TObject.h"

// Does Cartesian vector arithmetic on three doubles. Lengths and angles are computed from the
// components on each call, so the setters have no cached value to refresh. The compound operators
// change the vector in place, while the free +, - and scaling operators apply them to a by-value
// copy.
class TVector3 : public TObject {
 public:
  TVector3(Double_t x = 0, Double_t y = 0, Double_t z = 0) : fX(x), fY(y), fZ(z) {}

  const char* ClassName() const override { return "TVector3"; }
  Double_t X() const { return fX; }
  Double_t Y() const { return fY; }
  Double_t Z() const { return fZ; }
  Double_t x() const { return fX; }
  Double_t y() const { return fY; }
  Double_t z() const { return fZ; }
  void SetX(Double_t x) { fX = x; }
  void SetY(Double_t y) { fY = y; }
  void SetZ(Double_t z) { fZ = z; }
  void SetXYZ(Double_t x, Double_t y, Double_t z) { fX = x; fY = y; fZ = z; }
  // Component i (0, 1, 2); any other index reads 0.
  Double_t operator()(int i) const { return i == 0 ? fX : i == 1 ? fY : i == 2 ? fZ : 0.; }
  // Returns a value, not a reference, so components can be read but not assigned this way.
  Double_t operator[](int i) const { return (*this)(i); }

  Double_t Mag2() const { return fX * fX + fY * fY + fZ * fZ; }
  Double_t Mag() const { return std::sqrt(Mag2()); }
  Double_t Perp() const { return std::sqrt(fX * fX + fY * fY); }
  // Lies between -pi and pi. The guard gives 0 on the z axis, where atan2 could return pi for a
  // negative zero fX.
  Double_t Phi() const { return fX == 0 && fY == 0 ? 0 : std::atan2(fY, fX); }
  Double_t Theta() const { return fX == 0 && fY == 0 && fZ == 0 ? 0 : std::atan2(Perp(), fZ); }
  Double_t Dot(const TVector3& v) const { return fX * v.fX + fY * v.fY + fZ * v.fZ; }
  // Order matters: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped operands give (0, 0, -1).
  TVector3 Cross(const TVector3& v) const {
    return TVector3(fY * v.fZ - v.fY * fZ, fZ * v.fX - v.fZ * fX, fX * v.fY - v.fX * fY);
  }
  // The unit vector along this one; the null vector stays null.
  TVector3 Unit() const {
    const Double_t m = Mag();
    // For (3, 4, 0), m is 5 and the result (0.6, 0.8, 0); the test avoids dividing by zero.
    return m > 0 ? TVector3(fX / m, fY / m, fZ / m) : TVector3(*this);
  }

  TVector3& operator+=(const TVector3& v) { fX += v.fX; fY += v.fY; fZ += v.fZ; return *this; }
  TVector3& operator-=(const TVector3& v) { fX -= v.fX; fY -= v.fY; fZ -= v.fZ; return *this; }
  TVector3& operator*=(Double_t a) { fX *= a; fY *= a; fZ *= a; return *this; }
  TVector3 operator-() const { return TVector3(-fX, -fY, -fZ); }
  // Compares without tolerance: results that differ by rounding are unequal, and a NaN component
  // makes a vector unequal to itself.
  Bool_t operator==(const TVector3& v) const { return fX == v.fX && fY == v.fY && fZ == v.fZ; }
  Bool_t operator!=(const TVector3& v) const { return !(*this == v); }

 private:
  Double_t fX, fY, fZ;
};

inline TVector3 operator+(TVector3 a, const TVector3& b) { return a += b; }
inline TVector3 operator-(TVector3 a, const TVector3& b) { return a -= b; }
inline TVector3 operator*(TVector3 a, Double_t s) { return a *= s; }
inline TVector3 operator*(Double_t s, TVector3 a) { return a *= s; }
// The scalar product, as in ROOT.
inline Double_t operator*(const TVector3& a, const TVector3& b) { return a.Dot(b); }

#endif
