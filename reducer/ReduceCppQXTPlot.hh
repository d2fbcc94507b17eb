#ifndef REDUCER_REDUCECPPQXTPLOT_HH
#define REDUCER_REDUCECPPQXTPLOT_HH

#include <cstddef>
#include <string>
#include <vector>

#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "framework/ReduceBase.hh"

class TCanvas;
class TH1;
class TH1F;
class TH2F;
class TLegend;
class TLine;
class TText;

namespace Json {
class Value;
}

namespace ZOLT {

class QXTEvent;
class TH2QXT;

/// Monitoring reducer of the QXT range detector: fills eleven histograms on
/// eight canvases from each physics spill, and every _refresh_rate-th physics
/// spill recomputes the match efficiency and the mother fraction and repaints
/// the canvases. The canvases reach the framework through the output image.
class ReduceCppQXTPlot : public ReduceBase<Data, ImageData> {
 public:
  ReduceCppQXTPlot();
  ~ReduceCppQXTPlot() override;

  /// Clears every histogram (contents and entries) and the spill count.
  void reset();
  /// Fills the histograms from one QXT event; event is not null.
  void fill_qxt_plots(QXTEvent* event);
  /// Recomputes the two summary texts and repaints the canvases C1 to C8.
  void update();

  // Read-only views for the driver and the tests.
  std::size_t number_of_bars() const { return _number_of_bars; }
  int spill_count() const { return _spill_count; }
  int refresh_rate() const { return _refresh_rate; }
  double charge_threshold() const { return _charge_threshold; }
  double density_cut() const { return _density_cut; }
  double chi2_cut() const { return _chi2_cut; }
  const std::vector<TCanvas*>& canvases() const { return _canvases; }
  const std::vector<TH1*>& histograms() const { return _histos; }

 private:
  /// Reads the datacards, sets ROOT's batch mode, builds the plot set once and
  /// registers its canvas wrappers with the output image. Throws
  /// ZOLT::Exception for a missing output record, datacards that do not parse
  /// and a bar count or refresh rate below 1.
  void _birth(const std::string& datacards) override;
  void _death() override;
  /// Throws ZOLT::Exception for a null record, spill or recon-event list, and
  /// when birth has not run.
  void _process(Data* data) override;

  void read_datacards(const Json::Value& cards);
  static void set_batch_mode(const Json::Value& cards);
  void build_plot_set();
  void build_canvases();
  void build_histograms();
  void build_legends();
  void build_texts();
  void build_cut_lines();
  void place_cut_lines();
  std::vector<CanvasWrapper*> make_canvas_wrappers();

  double match_efficiency() const;
  double mother_fraction() const;
  void repaint_canvases();

  std::size_t _number_of_bars;
  int _spill_count;
  int _refresh_rate;
  double _charge_threshold;
  double _density_cut;
  double _chi2_cut;

  std::vector<TCanvas*> _canvases;
  std::vector<TH1*> _histos;

  TH1F* _h_range_primary;
  TH1F* _h_range_secondary;
  TH1F* _h_total_charge_ma;
  TH1F* _h_total_charge_sa;
  TH1F* _h_charge_ratio_ma;
  TH1F* _h_charge_ratio_sa;
  TH1F* _h_depth_profile;
  TH2F* _h_beam_profile;
  TH2F* _h_chi2_density;
  TH2QXT* _h_occupancy_xz;
  TH2QXT* _h_occupancy_yz;
  TLegend* _leg_range;
  TLegend* _leg_charge;
  TText* _text_match_eff;
  TText* _text_mother_frac;
  TLine* _line_density_cut;
  TLine* _line_chi2_cut;
};

}  // namespace ZOLT

#endif
