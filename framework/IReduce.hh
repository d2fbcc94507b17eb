#ifndef FRAMEWORK_IREDUCE_HH
#define FRAMEWORK_IREDUCE_HH

#include "core/module/IModule.hh"

namespace ZOLT {

/// A module that takes one INPUT record per call and keeps an OUTPUT record.
template <typename INPUT, typename OUTPUT>
class IReduce : public virtual IModule {
 public:
  ~IReduce() override {}
  /// Processes one record; the record stays the caller's.
  virtual void process(INPUT* input) = 0;
};

}  // namespace ZOLT

#endif
