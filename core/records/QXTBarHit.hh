#ifndef CORE_RECORDS_QXTBARHIT_HH
#define CORE_RECORDS_QXTBARHIT_HH

namespace ZOLT {

/// One bar of a plane that saw a signal: its readout channel and signal count.
class QXTBarHit {
 public:
  QXTBarHit() : _channel(0), _signal(0) {}
  QXTBarHit(const QXTBarHit& other) = default;
  QXTBarHit& operator=(const QXTBarHit& other) = default;
  virtual ~QXTBarHit() {}

  static const char* Class_Name() { return "ZOLT::QXTBarHit"; }

  int GetChannel() const { return _channel; }
  void SetChannel(int channel) { _channel = channel; }
  int GetSignal() const { return _signal; }
  void SetSignal(int signal) { _signal = signal; }

 private:
  int _channel;
  int _signal;
};

}  // namespace ZOLT

#endif
