#ifndef CORE_MODULE_IMODULE_HH
#define CORE_MODULE_IMODULE_HH

#include <string>

namespace ZOLT {

/// The lifecycle every framework module offers its driver.
class IModule {
 public:
  virtual ~IModule() {}
  /// Configures the module for a run from the datacards (a JSON object as text).
  virtual void birth(const std::string& datacards) = 0;
  /// Ends the run.
  virtual void death() = 0;
};

}  // namespace ZOLT

#endif
