/*
 * Value record with a run number as its only data, laid out like RunFooterData but a separate,
 * unrelated type.
 */
#ifndef CORE_RECORDS_RUNHEADERDATA_HH
#define CORE_RECORDS_RUNHEADERDATA_HH

namespace ZOLT {

/// Marks the start of a run.
class RunHeaderData {
 public:
  // 0 until SetRunNumber; the record itself cannot tell unset from run 0.
  RunHeaderData() : _run_number(0) {}
  RunHeaderData(const RunHeaderData& other) = default;
  RunHeaderData& operator=(const RunHeaderData& other) = default;
  virtual ~RunHeaderData() {}

  static const char* Class_Name() { return "ZOLT::RunHeaderData"; }

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number;
};

}  // namespace ZOLT

#endif
