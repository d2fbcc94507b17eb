#ifndef CORE_RECORDS_JOBFOOTERDATA_HH
#define CORE_RECORDS_JOBFOOTERDATA_HH

#include <string>
#include <utility>

namespace ZOLT {

/// Marks the end of a job: the last run and when it ended.
class JobFooterData {
 public:
  JobFooterData() : _run_number(0) {}
  JobFooterData(const JobFooterData& other) = default;
  JobFooterData& operator=(const JobFooterData& other) = default;
  virtual ~JobFooterData() {}

  static const char* Class_Name() { return "ZOLT::JobFooterData"; }

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }
  std::string GetEndTime() const { return _end_time; }
  void SetEndTime(std::string end_time) { _end_time = std::move(end_time); }

 private:
  int _run_number;
  std::string _end_time;
};

}  // namespace ZOLT

#endif
