#include "core/module/ModuleBase.hh"

namespace ZOLT {

ModuleBase::ModuleBase(const std::string& classname) : IModule(), _classname(classname) {}

ModuleBase::ModuleBase(const ModuleBase& other) : IModule(), _classname(other._classname) {}

ModuleBase::~ModuleBase() {}

// The driver reports failures with the module's own exception, so nothing is
// caught or translated here.
void ModuleBase::birth(const std::string& datacards) { _birth(datacards); }

void ModuleBase::death() { _death(); }

}  // namespace ZOLT
