#include "platform/posix/alsa_output.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace wqmd::platform::posix {
namespace {

// Windows answers MMSYSERR_NOTSUPPORTED for volume on an output without it.
constexpr uint32_t kMmSysErrNotSupported = 8;
constexpr char kSequencerDevice[] = "/dev/snd/seq";
constexpr char kClientName[] = "wqmd";

std::mutex lastErrorLock;
std::string lastError;

void SetLastError(std::string text) {
  std::lock_guard<std::mutex> hold(lastErrorLock);
  lastError = std::move(text);
}

bool SequencerPresent() { return access(kSequencerDevice, R_OK | W_OK) == 0; }

bool IsSynthesizer(unsigned type, const std::string& clientName) {
  constexpr unsigned kSoundMaking = SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_SYNTHESIZER |
                                    SND_SEQ_PORT_TYPE_DIRECT_SAMPLE | SND_SEQ_PORT_TYPE_SAMPLE;
  return (type & kSoundMaking) != 0 && clientName != "Midi Through";
}

class AlsaOutput final : public MidiDriver {
 public:
  explicit AlsaOutput(AlsaPortInfo info) : info_(std::move(info)) {
    for (auto& key : sounding_) key.store(0, std::memory_order_relaxed);
  }
  ~AlsaOutput() override { Close(); }

  std::string Name() const override { return AlsaDriverName(info_.client, info_.port); }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.support = 0;  // a sequencer port has no master volume we could rely on
    caps.technology = info_.synthesizer ? 2 : 1;
    caps.voices = 0;
    caps.channelMask = 0xFFFF;
    std::string name = info_.clientName + ": " + info_.portName;
    size_t n = std::min(name.size(), sizeof caps.name - 1);
    name.copy(caps.name, n);
    caps.name[n] = '\0';
    return caps;
  }

  uint32_t Open() override {
    if (seq_ != nullptr) return kMmSysErrNoError;
    if (!SequencerPresent()) {
      SetLastError(std::string("no ALSA sequencer (") + kSequencerDevice + " is missing)");
      return kMmSysErrNoDriver;
    }
    int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (err < 0) {
      seq_ = nullptr;
      SetLastError(std::string("cannot open the ALSA sequencer: ") + snd_strerror(err));
      return kMmSysErrNoDriver;
    }
    snd_seq_set_client_name(seq_, kClientName);
    port_ = snd_seq_create_simple_port(seq_, "output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) {
      SetLastError(std::string("cannot create an ALSA sequencer port: ") + snd_strerror(port_));
      snd_seq_close(seq_);
      seq_ = nullptr;
      return kMmSysErrNoDriver;
    }
    err = snd_seq_connect_to(seq_, port_, info_.client, info_.port);
    if (err < 0) {
      SetLastError("cannot connect to ALSA port " + std::to_string(info_.client) + ":" +
                   std::to_string(info_.port) + ": " + snd_strerror(err));
      snd_seq_close(seq_);
      seq_ = nullptr;
      return kMmSysErrNotEnabled;
    }
    for (auto& key : sounding_) key.store(0, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }

  uint32_t ShortMsg(uint32_t message) override {
    if (seq_ == nullptr) return kMmSysErrInvalHandle;
    const unsigned status = message & 0xFF;
    const unsigned channel = status & 0x0F;
    const unsigned d1 = (message >> 8) & 0x7F;
    const unsigned d2 = (message >> 16) & 0x7F;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    switch (status & 0xF0) {
      case 0x80:
        snd_seq_ev_set_noteoff(&ev, channel, d1, d2);
        sounding_[d1].fetch_and(static_cast<uint16_t>(~(1u << channel)), std::memory_order_relaxed);
        break;
      case 0x90:
        snd_seq_ev_set_noteon(&ev, channel, d1, d2);
        if (d2 != 0) {
          sounding_[d1].fetch_or(static_cast<uint16_t>(1u << channel), std::memory_order_relaxed);
        } else {
          sounding_[d1].fetch_and(static_cast<uint16_t>(~(1u << channel)), std::memory_order_relaxed);
        }
        break;
      case 0xA0: snd_seq_ev_set_keypress(&ev, channel, d1, d2); break;
      case 0xB0: snd_seq_ev_set_controller(&ev, channel, d1, d2); break;
      case 0xC0: snd_seq_ev_set_pgmchange(&ev, channel, d1); break;
      case 0xD0: snd_seq_ev_set_chanpress(&ev, channel, d1); break;
      case 0xE0: snd_seq_ev_set_pitchbend(&ev, channel, static_cast<int>(d1 | (d2 << 7)) - 8192); break;
      default:
        // System messages carry nothing a sequencer port plays from a short message.
        return kMmSysErrNoError;
    }
    return Send(&ev);
  }

  uint32_t Reset() override {
    if (seq_ == nullptr) return kMmSysErrInvalHandle;
    uint32_t result = kMmSysErrNoError;
    for (unsigned key = 0; key < 128; ++key) {
      uint16_t channels = sounding_[key].exchange(0, std::memory_order_relaxed);
      for (unsigned channel = 0; channels != 0; ++channel, channels >>= 1) {
        if ((channels & 1) == 0) continue;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_noteoff(&ev, channel, key, 0);
        if (Send(&ev) != kMmSysErrNoError) result = kMmSysErrNotEnabled;
      }
    }
    for (unsigned channel = 0; channel < 16; ++channel) {
      for (unsigned controller : {64u, 123u}) {  // sustain off, all notes off
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_controller(&ev, channel, controller, 0);
        if (Send(&ev) != kMmSysErrNoError) result = kMmSysErrNotEnabled;
      }
    }
    return result;
  }

  uint32_t Close() override {
    if (seq_ == nullptr) return kMmSysErrNoError;
    snd_seq_drain_output(seq_);
    snd_seq_close(seq_);
    seq_ = nullptr;
    port_ = -1;
    return kMmSysErrNoError;
  }

  uint32_t GetVolume(uint32_t* value) override {
    if (value != nullptr) *value = 0;
    return kMmSysErrNotSupported;
  }
  uint32_t SetVolume(uint32_t) override { return kMmSysErrNotSupported; }

 private:
  uint32_t Send(snd_seq_event_t* ev) {
    snd_seq_ev_set_source(ev, port_);
    snd_seq_ev_set_subs(ev);
    snd_seq_ev_set_direct(ev);
    return snd_seq_event_output_direct(seq_, ev) < 0 ? kMmSysErrNotEnabled : kMmSysErrNoError;
  }

  AlsaPortInfo info_;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  // Bit n of entry k: key k sounds on channel n, so that Reset silences
  // exactly what was played.  Written on the timer thread, read by Reset.
  std::atomic<uint16_t> sounding_[128];
};

}  // namespace

std::string AlsaDriverName(int client, int port) {
  return "alsa:" + std::to_string(client) + ":" + std::to_string(port);
}

std::vector<AlsaPortInfo> ListAlsaPorts() {
  std::vector<AlsaPortInfo> ports;
  if (!SequencerPresent()) return ports;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return ports;

  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  const int self = snd_seq_client_id(seq);
  const pid_t ourPid = getpid();
  constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    // The system client's timer and announce ports, this listing client and
    // the outputs this process opened are never destinations.
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
    if (snd_seq_client_info_get_pid(client) == ourPid) continue;
    const std::string clientName = snd_seq_client_info_get_name(client);
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      AlsaPortInfo info;
      info.client = id;
      info.port = snd_seq_port_info_get_port(port);
      info.clientName = clientName;
      info.portName = snd_seq_port_info_get_name(port);
      info.type = snd_seq_port_info_get_type(port);
      info.synthesizer = IsSynthesizer(info.type, clientName);
      ports.push_back(std::move(info));
    }
  }
  snd_seq_close(seq);
  return ports;
}

bool ResolveAlsaAddress(const std::string& address, int* client, int* port) {
  if (!SequencerPresent()) return false;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_addr_t addr{};
  const bool found = snd_seq_parse_address(seq, &addr, address.c_str()) >= 0;
  snd_seq_close(seq);
  if (!found) return false;
  if (client != nullptr) *client = addr.client;
  if (port != nullptr) *port = addr.port;
  return true;
}

std::unique_ptr<MidiDriver> MakeAlsaOutput(const AlsaPortInfo& info) {
  return std::make_unique<AlsaOutput>(info);
}

std::string AlsaOutputLastError() {
  std::lock_guard<std::mutex> hold(lastErrorLock);
  return lastError;
}

}  // namespace wqmd::platform::posix
