#ifndef CONVERTER_CONVERTERFACTORY_HH
#define CONVERTER_CONVERTERFACTORY_HH

namespace ZOLT {

/// Names the converter class that turns an In into an Out. Only the pairs
/// specialised in ConverterFactory-inl.hh exist; asking the factory for any
/// other pair does not compile.
template <typename In, typename Out>
struct ConverterFor;

/// Picks the converter for an input type, runs it once and disposes of it.
/// Holds no state: make a temporary factory for each use.
class ConverterFactory {
 public:
  /// A new Out built from in, owned by the caller; in stays the caller's.
  /// Throws NullInputException (named after the row's converter) for null and
  /// whatever the converter throws, unchanged; the converter object is deleted
  /// before any exception leaves.
  template <typename In, typename Out>
  Out* convert(In* in) const;
};

}  // namespace ZOLT

#include "converter/ConverterFactory-inl.hh"

#endif
