#ifndef CORE_RECORDS_JOBHEADERDATA_HH
#define CORE_RECORDS_JOBHEADERDATA_HH

#include <string>
#include <utility>

namespace ZOLT {

/// Marks the start of a job: the run it began with and when.
class JobHeaderData {
 public:
  JobHeaderData() : _run_number(0) {}
  JobHeaderData(const JobHeaderData& other) = default;
  JobHeaderData& operator=(const JobHeaderData& other) = default;
  virtual ~JobHeaderData() {}

  static const char* Class_Name() { return "ZOLT::JobHeaderData"; }

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }
  std::string GetStartTime() const { return _start_time; }
  void SetStartTime(std::string start_time) { _start_time = std::move(start_time); }

 private:
  int _run_number;
  std::string _start_time;
};

}  // namespace ZOLT

#endif
