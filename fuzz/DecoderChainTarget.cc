/*
 * Runs one text through the fast decoder, the JsonCpp chain and decode_spill, and turns each
 * result into a string, so that a record, a refusal and an exception can be compared alike. The
 * chain's string is the reference. The first difference prints both strings and aborts, which a
 * fuzzer reports as a crash of that input.
 */
#include "fuzz/DecoderChainTarget.hh"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "converter/JsonTrees.hh"
#include "core/converters/JsonCppSpillConverter.hh"
#include "core/util/JsonWrapper.hh"
#include "decoder/SpillDecoder.hh"
#include "decoder/tests/DataDump.hh"

namespace qxt_fuzz {

namespace {

// The dump of the Data a road made (every field, doubles in hexadecimal), or
// "error: " and the exception's text.
template <typename Decode>
std::string outcome_of(Decode decode) {
  try {
    const std::unique_ptr<ZOLT::Data> data = decode();
    return data ? ZOLT::dump_data(*data) : "declined";
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

std::string chain_outcome(const std::string& text) {
  return outcome_of([&text] {
    const ZOLT::ScopedJsonTree json(JsonWrapper::StringToJson(text));
    return std::unique_ptr<ZOLT::Data>(ZOLT::JsonCppSpillConverter().convert(&json.value()));
  });
}

[[noreturn]] void disagree(const char* what, const std::string& text, const std::string& first,
                           const std::string& second) {
  std::fprintf(stderr, "%s on a text of %zu bytes\n first: %s\n second: %s\n", what, text.size(),
               first.c_str(), second.c_str());
  std::abort();
}

}  // namespace

void run_decoder_against_chain(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string fast = outcome_of([&text] { return ZOLT::try_decode_spill(text); });
  const std::string chain = chain_outcome(text);
  // "declined" is the one answer of the fast lane that needs no match. An exception thrown there
  // is compared as well, because it reads "error: " plus its text and must equal the chain's.
  if (fast != "declined" && fast != chain)
    disagree("the fast lane and the chain disagree", text, fast, chain);
  const std::string decoded = outcome_of([&text] { return ZOLT::decode_spill(text); });
  if (decoded != chain) disagree("decode_spill does not give the chain's answer", text, decoded, chain);
}

}  // namespace qxt_fuzz
