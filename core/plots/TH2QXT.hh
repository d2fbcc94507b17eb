#ifndef CORE_PLOTS_TH2QXT_HH
#define CORE_PLOTS_TH2QXT_HH

class TH2F;

namespace ZOLT {

/// A map of the detector's hits: plane on X (48 bins over 0..48), bar on Y
/// (60 bins over 0..60). The histogram lives until the process ends, as ROOT
/// objects do, so pointers to it stay valid after this wrapper is gone.
class TH2QXT {
 public:
  TH2QXT(const char* name, const char* title);
  TH2QXT(const TH2QXT&) = delete;
  TH2QXT& operator=(const TH2QXT&) = delete;
  virtual ~TH2QXT();

  /// Counts one hit of bar `bar` in plane `plane`.
  void Fill(int plane, int bar);
  TH2F* GetHistogram() const { return _histogram; }
  const char* GetName() const;

 private:
  TH2F* _histogram;
};

}  // namespace ZOLT

#endif
