#ifndef PYROOT_SRC_RECORD_TESTING_H
#define PYROOT_SRC_RECORD_TESTING_H

namespace pyroot {

/// How many capsules made by ROOT.ZOLT.JsonCapsule still hold their value.
long LiveJsonCapsules();

}  // namespace pyroot

#endif
