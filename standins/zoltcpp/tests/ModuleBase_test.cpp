/*
 * Checks that a module's birth and death calls reach its private hooks, using a subclass that
 * records what the hooks get or throws on demand, and that a hook's exception reaches the caller.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/module/ModuleBase.hh"
#include "core/util/Exception.hh"

namespace ZOLT {
namespace {

class RecordingModule : public ModuleBase {
 public:
  RecordingModule() : ModuleBase("RecordingModule") {}
  std::string cards_seen;
  int deaths = 0;
  // While set, both hooks throw before recording anything, so cards_seen and deaths keep their
  // earlier values.
  bool fail = false;

 private:
  void _birth(const std::string& datacards) override {
    if (fail) throw Exception(Exception::recoverable, "bad cards", "RecordingModule::_birth");
    cards_seen = datacards;
  }
  void _death() override {
    if (fail) throw std::runtime_error("death failed");
    ++deaths;
  }
};

TEST(ModuleBase, ForwardsTheLifecycleToTheHooks) {
  RecordingModule module;
  IModule& lifecycle = module;
  lifecycle.birth("{\"a\": 1}");
  lifecycle.death();
  EXPECT_EQ("{\"a\": 1}", module.cards_seen);
  EXPECT_EQ(1, module.deaths);
  EXPECT_EQ("RecordingModule", module.GetClassName());
  // A copied module must keep the name given to the original's constructor.
  EXPECT_EQ("RecordingModule", RecordingModule(module).GetClassName());
}

TEST(ModuleBase, HookFailuresPropagateUnchanged) {
  RecordingModule module;
  module.fail = true;
  try {
    module.birth("{}");
    FAIL() << "birth did not throw";
  } catch (const Exception& error) {
    // what() puts the location before the message, so this one string checks that both survived.
    EXPECT_STREQ("RecordingModule::_birth: bad cards", error.what());
  }
  EXPECT_THROW(module.death(), std::runtime_error);
}

}  // namespace
}  // namespace ZOLT
