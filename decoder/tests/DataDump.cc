/*
 * Turns a Data into indented text by walking from the spill through its recon events down to
 * particles, tracks, hits and points. Lines are appended to one shared string in the order of the
 * walk, so the order of list entries counts in a comparison. Null pointers are written out rather
 * than skipped, which keeps a missing object distinct from an empty or default one.
 */
#include "decoder/tests/DataDump.hh"

#include <cstdio>

namespace ZOLT {

namespace {

// Serves one record: the text is never cleared, so a second call of data() would append to the
// first dump.
class Dump {
 public:
  std::string text() const { return _out; }

  void data(const Data& data) {
    if (!data.GetSpill()) return line(0, "spill null");
    spill(*data.GetSpill());
  }

 private:
  void spill(const Spill& spill) {
    line(0, "spill daq_event_type=" + quoted(spill.GetDaqEventType()) +
                " run_number=" + std::to_string(spill.GetRunNumber()) +
                " spill_number=" + std::to_string(spill.GetSpillNumber()));
    const Spill::ReconEventPArray* events = spill.GetReconEvents();
    // A null list and an empty one must differ: the first gives "recon_events null", the second
    // "recon_events 0".
    if (!events) return line(1, "recon_events null");
    line(1, "recon_events " + std::to_string(events->size()));
    for (const ReconEvent* event : *events) recon_event(event);
  }

  void recon_event(const ReconEvent* event) {
    if (!event) return line(2, "recon_event null");
    const QXTEvent* qxt = event->GetQXTEvent();
    // A present event has no line of its own; its qxt_event line, null or not, stands for it.
    if (!qxt) return line(2, "qxt_event null");
    line(2, "qxt_event");
    particle("mother", qxt->GetMotherPtr());
    particle("daughter", qxt->GetDaughterPtr());
  }

  void particle(const char* role, const QXTParticle* p) {
    if (!p) return line(3, std::string(role) + " null");
    line(3, std::string(role) + " plane_density=" + number(p->GetPlaneDensity()) +
                " total_charge_ma=" + number(p->GetTotalChargeMA()) +
                " total_charge_sa=" + number(p->GetTotalChargeSA()) +
                " charge_ratio_ma=" + number(p->GetChargeRatioMA()) +
                " charge_ratio_sa=" + number(p->GetChargeRatioSA()));
    const QXTTrack& track = p->GetTrack();
    line(4, "track origin=" + vector(track.GetOrigin()) + " chi2=" + number(track.GetChi2()) +
                " range=" + number(track.GetRange()));
    line(4, "plane_hits " + std::to_string(p->GetPlaneHits().size()));
    for (const QXTPlaneHit* hit : p->GetPlaneHits()) plane_hit(hit);
    line(4, "space_points " + std::to_string(p->GetSpacePoints().size()));
    for (const QXTSpacePoint* point : p->GetSpacePoints())
      line(5, point ? "space_point " + vector(point->GetPosition()) : "space_point null");
  }

  void plane_hit(const QXTPlaneHit* hit) {
    if (!hit) return line(5, "plane_hit null");
    // The bars share their hit's line as channel:signal pairs in list order, such as " 3:17 4:9".
    std::string bars;
    for (const QXTBarHit& bar : hit->GetBarHits())
      bars += " " + std::to_string(bar.GetChannel()) + ":" + std::to_string(bar.GetSignal());
    line(5, "plane_hit plane=" + std::to_string(hit->GetPlane()) +
                " orientation=" + std::to_string(hit->GetOrientation()) +
                " charge=" + number(hit->GetCharge()) + " bar_hits" + bars);
  }

  static std::string number(double value) {
    char buffer[64];
    // Hexadecimal floating point loses no bits to decimal rounding, so neighbouring doubles print
    // differently.
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return buffer;
  }

  static std::string vector(const ThreeVector& v) {
    return "(" + number(v.X()) + "," + number(v.Y()) + "," + number(v.Z()) + ")";
  }

  // Escaping keeps a text on one line and in ASCII: a newline becomes \x0a. The backslash is
  // escaped too, so a text that literally holds \x0a gives \x5cx0a instead.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      // Where char is signed, byte 0xc3 would be negative and print as ffffffc3, overrunning the
      // two digits meant for it.
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        out += escaped;
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  void line(int depth, const std::string& text) {
    _out.append(static_cast<std::size_t>(depth) * 2, ' ');
    _out += text;
    _out += '\n';
  }

  std::string _out;
};

}  // namespace

std::string dump_data(const Data& data) {
  Dump dump;
  dump.data(data);
  return dump.text();
}

}  // namespace ZOLT
