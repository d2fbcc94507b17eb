#ifndef STANDINS_ZOLTCPP_SRC_JSONWRAPPERBUFFERS_HH
#define STANDINS_ZOLTCPP_SRC_JSONWRAPPERBUFFERS_HH

#include <cstddef>
#include <string>

namespace JsonWrapper {

/// Texts up to this size leave the thread's buffers sized for them; a larger
/// one has them released as its call ends. The parser takes several times the
/// text, but only the pages it writes become resident.
const std::size_t kWorkingSize = std::size_t(1) << 20;

/// The object shapes remembered between calls hold at most this many members
/// in all (about 1.5 MB); objects that do not fit are built member by member.
const std::size_t kMaxRememberedMembers = 16384;

/// What StringToJson keeps for the calling thread between calls: the parser's
/// capacity in bytes of text, the capacity of its padded copy of a text, and
/// the members of the object shapes it remembers.
struct ThreadBuffers {
  std::size_t parser_capacity;
  std::size_t padded_copy_capacity;
  std::size_t remembered_members;
};

/// The calling thread's buffers as they stand; for the stand-in's tests.
ThreadBuffers KeptThreadBuffers();

/// A copy of text that StringToJson reads in place, the bytes it may read past
/// the end set to filler (but the terminating NUL): for tests that what the
/// parser finds never depends on them.
std::string ReadInPlaceCopy(const std::string& text, char filler);

}  // namespace JsonWrapper

#endif
