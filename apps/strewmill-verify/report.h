// strewmill-verify's two report forms over the verifier's values: the human
// report (a line per problem, bounded per kind, then a summary and the
// command that mends the bake) and JSON Lines (every problem, a summary).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/bakecheck/verify.h"

namespace strewmill::verify {

class ReportPrinter {
 public:
  // `show`: report lines per kind of problem (human report only).
  ReportPrinter(bool json, std::size_t show) : json_(json), show_(show) {}

  void problem(const bakecheck::Problem& p, std::string& out);
  void summary(const bakecheck::VerifyTotals& t, bool dat_dir_given, std::string& out);

 private:
  void difference_text(const bakecheck::Difference& d, std::string& out) const;
  void difference_json(const bakecheck::Problem& p, std::string& out) const;

  bool json_;
  std::size_t show_;
  std::array<std::uint64_t, bakecheck::kKinds> seen_{};
  std::array<std::uint64_t, bakecheck::kKinds> hidden_{};
};

}  // namespace strewmill::verify
