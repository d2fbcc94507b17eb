#ifndef CORE_MODULE_MODULEBASE_HH
#define CORE_MODULE_MODULEBASE_HH

#include <string>

#include "core/module/IModule.hh"

namespace ZOLT {

/// Keeps the module's class name and forwards the lifecycle to the hooks a
/// concrete module implements. Whatever a hook throws propagates unchanged.
class ModuleBase : public virtual IModule {
 public:
  explicit ModuleBase(const std::string& classname);
  ModuleBase(const ModuleBase& other);
  ~ModuleBase() override;

  /// Calls _birth(datacards).
  void birth(const std::string& datacards) override;
  /// Calls _death().
  void death() override;

  const std::string& GetClassName() const { return _classname; }

 protected:
  std::string _classname;

 private:
  virtual void _birth(const std::string& datacards) = 0;
  virtual void _death() = 0;
};

}  // namespace ZOLT

#endif
