/*
 * Value record that carries just a run number, with copies independent of their source.
 */
#ifndef CORE_RECORDS_RUNFOOTERDATA_HH
#define CORE_RECORDS_RUNFOOTERDATA_HH

namespace ZOLT {

/// Marks the end of a run.
class RunFooterData {
 public:
  // The number stays 0 until SetRunNumber, so an unfilled footer reads like one for run 0.
  RunFooterData() : _run_number(0) {}
  RunFooterData(const RunFooterData& other) = default;
  RunFooterData& operator=(const RunFooterData& other) = default;
  virtual ~RunFooterData() {}

  static const char* Class_Name() { return "ZOLT::RunFooterData"; }

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }

 private:
  int _run_number;
};

}  // namespace ZOLT

#endif
