#ifndef STANDINS_ZOLTCPP_SRC_JSONTREES_HH
#define STANDINS_ZOLTCPP_SRC_JSONTREES_HH

#include "json/value.h"

namespace JsonWrapper {

/// Makes value null, taking its arrays and objects apart one at a time:
/// jsoncpp's destructor recurses once per level (about 80 bytes a level), too
/// much for a small stack at the depth StringToJson allows. Never throws; when
/// memory runs out, what is left is destroyed the recursive way.
void ReleaseTree(Json::Value& value) noexcept;

}  // namespace JsonWrapper

#endif
