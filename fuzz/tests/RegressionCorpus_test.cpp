// Replays every input of the committed regression corpus (crash inputs the
// fuzzers found and the inputs of reported faults) through both fuzz targets,
// in every build: an input that crashes again, or that a sanitizer flags, fails here.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/DecoderChainTarget.hh"
#include "fuzz/SpillTextTarget.hh"

namespace {

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QXT_REGRESSION_CORPUS))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RegressionCorpus, EveryInputRunsThroughBothFuzzTargets) {
  const std::vector<std::filesystem::path> files = corpus_files();
  ASSERT_FALSE(files.empty()) << "no inputs in " << QXT_REGRESSION_CORPUS;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string input = read_file(path);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    qxt_fuzz::run_spill_text(bytes, input.size());
    qxt_fuzz::run_decoder_against_chain(bytes, input.size());
  }
}

}  // namespace
