// The ALSA sequencer driver: its outputs, the port listing and address
// resolving, and its entry in the table of drivers.
#include "platform/posix/alsa_output.h"

#include <unistd.h>

#include <algorithm>

#include "platform/core/last_error.h"
#include "platform/posix/alsa_library.h"
#include "platform/core/short_message.h"
#include "platform/core/sounding_notes.h"

namespace wqmd::platform::posix {
namespace {

// Windows answers MMSYSERR_NOTSUPPORTED for volume on an output without it.
constexpr uint32_t kMmSysErrNotSupported = 8;
constexpr char kSequencerDevice[] = "/dev/snd/seq";
constexpr char kClientName[] = "wqmd";

// Shared by all ALSA outputs, so a later failure replaces the text of an earlier one, whichever
// output it came from.
LastError lastError;

// Asks for both read and write access, so a device node that this user may not open counts as
// absent too.
bool SequencerPresent() { return access(kSequencerDevice, R_OK | W_OK) == 0; }

// ALSA's functions where there is a sequencer to talk to; null otherwise,
// and why says which is missing.
const AlsaLibrary* Sequencer(std::string* why) {
  // Checked before loading, so that a system without a sequencer never maps the ALSA library.
  if (!SequencerPresent()) {
    if (why != nullptr) *why = std::string("no ALSA sequencer (") + kSequencerDevice + " is missing)";
    return nullptr;
  }
  return LoadAlsa(why);
}

// Any one of the sound-making type bits is enough. Midi Through is ruled out by name, since that
// client only passes events on and makes no sound itself, whatever type its port reports.
bool IsSynthesizer(unsigned type, const std::string& clientName) {
  constexpr unsigned kSoundMaking = SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_SYNTHESIZER |
                                    SND_SEQ_PORT_TYPE_DIRECT_SAMPLE | SND_SEQ_PORT_TYPE_SAMPLE;
  return (type & kSoundMaking) != 0 && clientName != "Midi Through";
}

// One output bound to one sequencer port. A non-null seq_ is what marks it as open: Open leaves it
// null on every failure, the other calls test it first, and alsa_ is set whenever it is. Messages
// pass from ShortMsg through the map of sounding notes to Send, and Reset sends its releases down
// the same path.
class AlsaOutput final : public MidiOutput {
 public:
  explicit AlsaOutput(AlsaPortInfo info) : info_(std::move(info)) { sounding_.Clear(); }
  ~AlsaOutput() override { Close(); }

  const MidiDriverOps& Driver() const override { return kAlsaDriverOps; }
  std::string Name() const override { return AlsaDriverName(info_.client, info_.port); }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.support = 0;  // a sequencer port has no master volume we could rely on
    caps.technology = info_.synthesizer ? 2 : 1;
    caps.voices = 0;
    caps.channelMask = 0xFFFF;
    std::string name = info_.clientName + ": " + info_.portName;
    // Cut to 31 characters, which leaves the last byte of the 32 for the NUL.
    size_t n = std::min(name.size(), sizeof caps.name - 1);
    name.copy(caps.name, n);
    caps.name[n] = '\0';
    return caps;
  }

  uint32_t Open() override {
    // Opening an open output succeeds and changes nothing, so the notes tracked so far are kept.
    if (seq_ != nullptr) return kMmSysErrNoError;
    std::string why;
    alsa_ = Sequencer(&why);
    if (alsa_ == nullptr) {
      lastError.Set(why);
      return kMmSysErrNoDriver;
    }
    int err = alsa_->snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (err < 0) {
      // Later calls take any non-null seq_ for an open sequencer, so it is put back to null
      // explicitly.
      seq_ = nullptr;
      lastError.Set(std::string("cannot open the ALSA sequencer: ") + alsa_->snd_strerror(err));
      return kMmSysErrNoDriver;
    }
    alsa_->snd_seq_set_client_name(seq_, kClientName);
    // The port is readable and open to subscription because events flow out of it: the destination
    // subscribes to it in the connect step below.
    port_ = alsa_->snd_seq_create_simple_port(seq_, "output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) {
      // The message is built before the sequencer is closed. Closing it also removes the client,
      // so no half-open output stays behind.
      lastError.Set(std::string("cannot create an ALSA sequencer port: ") + alsa_->snd_strerror(port_));
      alsa_->snd_seq_close(seq_);
      seq_ = nullptr;
      return kMmSysErrNoDriver;
    }
    // Send addresses subscribers and not a port, so without this connection events would go out
    // and reach nobody.
    err = alsa_->snd_seq_connect_to(seq_, port_, info_.client, info_.port);
    if (err < 0) {
      lastError.Set("cannot connect to ALSA port " + std::to_string(info_.client) + ":" +
                    std::to_string(info_.port) + ": " + alsa_->snd_strerror(err));
      alsa_->snd_seq_close(seq_);
      seq_ = nullptr;
      return kMmSysErrNotEnabled;
    }
    // Notes left from an earlier opening must not be released on the new connection.
    sounding_.Clear();
    return kMmSysErrNoError;
  }

  uint32_t ShortMsg(uint32_t message) override {
    if (seq_ == nullptr) return kMmSysErrInvalHandle;
    const ShortMessage m = ShortMessage::Unpack(message);
    // System messages carry nothing a sequencer port plays from a short message.
    if (!m.IsChannelMessage()) return kMmSysErrNoError;
    // Tracked before it is sent, so a note whose send fails still gets a note-off at the next
    // Reset.
    sounding_.Track(m);
    return Send(m);
  }

  uint32_t Reset() override {
    if (seq_ == nullptr) return kMmSysErrInvalHandle;
    // Goes straight to Send, since the map has already forgotten the notes it releases. A failed
    // send does not stop the rest, but it turns the answer into an error.
    const bool sent = sounding_.Reset([this](uint32_t message) {
      return Send(ShortMessage::Unpack(message)) == kMmSysErrNoError;
    });
    return sent ? kMmSysErrNoError : kMmSysErrNotEnabled;
  }

  // May be called repeatedly, and the destructor relies on that: an output already closed answers
  // success.
  uint32_t Close() override {
    if (seq_ == nullptr) return kMmSysErrNoError;
    alsa_->snd_seq_drain_output(seq_);
    alsa_->snd_seq_close(seq_);
    seq_ = nullptr;
    port_ = -1;
    return kMmSysErrNoError;
  }

  uint32_t GetVolume(uint32_t* value) override {
    // The value is set even though the call fails, so that the caller never reads an uninitialized
    // volume.
    if (value != nullptr) *value = 0;
    return kMmSysErrNotSupported;
  }
  uint32_t SetVolume(uint32_t) override { return kMmSysErrNotSupported; }

 private:
  // Translates a channel message into a sequencer event and delivers it at once. The caller must
  // have made sure that the output is open and that the message is a channel message, because the
  // default case takes every other kind for a pitch bend.
  uint32_t Send(ShortMessage m) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    const unsigned channel = m.Channel();
    switch (m.Kind()) {
      case 0x80: snd_seq_ev_set_noteoff(&ev, channel, m.data1, m.data2); break;
      case 0x90: snd_seq_ev_set_noteon(&ev, channel, m.data1, m.data2); break;
      case 0xA0: snd_seq_ev_set_keypress(&ev, channel, m.data1, m.data2); break;
      case 0xB0: snd_seq_ev_set_controller(&ev, channel, m.data1, m.data2); break;
      case 0xC0: snd_seq_ev_set_pgmchange(&ev, channel, m.data1); break;
      case 0xD0: snd_seq_ev_set_chanpress(&ev, channel, m.data1); break;
      // A short message counts the bend from 0 to 16383 and ALSA from -8192 to 8191, so the centre
      // 8192 becomes 0.
      default: snd_seq_ev_set_pitchbend(&ev, channel, m.Bend() - 8192); break;
    }
    // The event leaves from our own port, goes to whoever is subscribed to it, and bypasses the
    // sequencer's queues, so it carries no schedule: the moment of the call is the moment of
    // delivery.
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return alsa_->snd_seq_event_output_direct(seq_, &ev) < 0 ? kMmSysErrNotEnabled : kMmSysErrNoError;
  }

  AlsaPortInfo info_;
  const AlsaLibrary* alsa_ = nullptr;
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  // Written on the timer thread, read by Reset, so that Reset silences
  // exactly what was played.
  SoundingNotes sounding_;
};

// A sequencer client of our own for one look, closed when it goes.
class Look {
 public:
  Look() : alsa_(Sequencer(nullptr)) {
    // When the sequencer is absent or does not open, seq() stays null, and callers test that
    // before they use alsa().
    if (alsa_ != nullptr && alsa_->snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
    }
  }
  ~Look() {
    if (seq_ != nullptr) alsa_->snd_seq_close(seq_);
  }
  // A copy would close the same sequencer handle twice.
  Look(const Look&) = delete;
  Look& operator=(const Look&) = delete;

  const AlsaLibrary* alsa() const { return alsa_; }
  snd_seq_t* seq() const { return seq_; }

 private:
  const AlsaLibrary* alsa_;
  snd_seq_t* seq_ = nullptr;
};

void Discover(MidiOutputs* outputs, const void*) {
  // Lists the ports afresh on each call and appends to outputs, leaving the entries of other
  // drivers in place. The outputs made here are not opened yet.
  for (const AlsaPortInfo& port : ListAlsaPorts()) outputs->push_back(MakeAlsaOutput(port));
}

// The driver an ALSA address names ("128:0", "FLUID Synth:0"), or -1.
int Resolve(const std::string& address, const MidiOutputs& outputs, std::string* why) {
  int client = 0;
  int port = 0;
  const int index =
      !address.empty() && ResolveAlsaAddress(address, &client, &port) ? IndexOfOutput(outputs, AlsaDriverName(client, port)) : -1;
  *why = index >= 0 ? "" : ", but no writable ALSA sequencer port has that address";
  return index;
}

// The list can hold outputs of other drivers, so each one is matched by the address of its driver
// table before its technology is looked at. The index answered counts in the whole list, not among
// the ALSA ports alone.
int Offer(const MidiOutputs& outputs, std::string* why) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (&outputs[i]->Driver() == &kAlsaDriverOps && outputs[i]->Caps().technology == 2) {
      *why = "the first ALSA sequencer port that is a synthesizer";
      return static_cast<int>(i);
    }
  }
  *why = "no ALSA sequencer port is a synthesizer";
  return -1;
}

}  // namespace

const MidiDriverOps kAlsaDriverOps{Discover, Resolve, Offer, AlsaOutputLastError, nullptr, nullptr, nullptr};

std::string AlsaDriverName(int client, int port) {
  return "alsa:" + std::to_string(client) + ":" + std::to_string(port);
}

// Walks every client and, within it, every port, and keeps those that others may write to. Any
// failure to set up the walk gives an empty list, not an error.
std::vector<AlsaPortInfo> ListAlsaPorts() {
  std::vector<AlsaPortInfo> ports;
  Look look;
  if (look.seq() == nullptr) return ports;
  const AlsaLibrary& alsa = *look.alsa();
  snd_seq_t* seq = look.seq();

  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  if (alsa.snd_seq_client_info_malloc(&client) < 0) return ports;
  if (alsa.snd_seq_port_info_malloc(&port) < 0) {
    alsa.snd_seq_client_info_free(client);
    return ports;
  }
  const int self = alsa.snd_seq_client_id(seq);
  const pid_t ourPid = getpid();
  // Both bits are needed: writing alone does not allow the subscription that Open makes.
  constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

  // The query moves to the next client above the one set, so -1 starts the walk at client 0. The
  // port walk below starts over in the same way for each client.
  alsa.snd_seq_client_info_set_client(client, -1);
  while (alsa.snd_seq_query_next_client(seq, client) >= 0) {
    const int id = alsa.snd_seq_client_info_get_client(client);
    // The system client's timer and announce ports, this listing client and
    // the outputs this process opened are never destinations.
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self) continue;
    if (alsa.snd_seq_client_info_get_pid(client) == ourPid) continue;
    // Copied into a string, because the info block is overwritten by the next query.
    const std::string clientName = alsa.snd_seq_client_info_get_name(client);
    alsa.snd_seq_port_info_set_client(port, id);
    alsa.snd_seq_port_info_set_port(port, -1);
    while (alsa.snd_seq_query_next_port(seq, port) >= 0) {
      const unsigned caps = alsa.snd_seq_port_info_get_capability(port);
      if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      AlsaPortInfo info;
      info.client = id;
      info.port = alsa.snd_seq_port_info_get_port(port);
      info.clientName = clientName;
      info.portName = alsa.snd_seq_port_info_get_name(port);
      info.type = alsa.snd_seq_port_info_get_type(port);
      info.synthesizer = IsSynthesizer(info.type, clientName);
      ports.push_back(std::move(info));
    }
  }
  alsa.snd_seq_port_info_free(port);
  alsa.snd_seq_client_info_free(client);
  return ports;
}

// Lets ALSA parse the address, which may be numbers or a client name, so a named client has to
// exist at that moment. The results are written only on success, and either pointer may be null.
bool ResolveAlsaAddress(const std::string& address, int* client, int* port) {
  Look look;
  if (look.seq() == nullptr) return false;
  snd_seq_addr_t addr{};
  if (look.alsa()->snd_seq_parse_address(look.seq(), &addr, address.c_str()) < 0) return false;
  if (client != nullptr) *client = addr.client;
  if (port != nullptr) *port = addr.port;
  return true;
}

std::unique_ptr<MidiOutput> MakeAlsaOutput(const AlsaPortInfo& info) {
  return std::make_unique<AlsaOutput>(info);
}

std::string AlsaOutputLastError() { return lastError.Get(); }

}  // namespace wqmd::platform::posix
