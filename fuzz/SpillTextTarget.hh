#ifndef FUZZ_SPILLTEXTTARGET_HH
#define FUZZ_SPILLTEXTTARGET_HH

#include <cstddef>
#include <cstdint>

namespace qxt_fuzz {

/// Feeds one input, taken as a JSON text, through everything that reads a text:
/// JsonWrapper::StringToJson and JsonCppSpillConverter (the road of a capsule),
/// StringDataConverter (the road of process(text)), the reducer's process(Data*)
/// and birth (the text taken as datacards). Failures thrown as exceptions are
/// the expected answer to bad input; what is not expected aborts: the two roads
/// disagreeing on a text, or anything a sanitizer reports. Needs no interpreter.
void run_spill_text(const std::uint8_t* data, std::size_t size);

}  // namespace qxt_fuzz

#endif
