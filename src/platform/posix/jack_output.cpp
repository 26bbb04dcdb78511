// The JACK driver: its outputs (a client each, fed through a queue to the
// process callback), the listing of the server's ports, and the operations of
// its entry in the table of drivers.
#include "platform/posix/jack_output.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/last_error.h"
#include "platform/core/short_message.h"
#include "platform/core/sounding_notes.h"
#include "platform/posix/jack_library.h"
#include "platform/posix/jack_queue.h"

namespace wqmd::platform::posix {
namespace {

constexpr uint32_t kMmSysErrNotSupported = 8;
constexpr char kClientName[] = "wqmd";
constexpr char kPortName[] = "out";
// Room for a reset of every key on every channel and then some: the
// process callback empties the ring every period.
constexpr size_t kQueueCapacity = 8192;
// How long a close waits for the server to carry the last messages.
constexpr auto kCarryWait = std::chrono::seconds(1);

constexpr char kPrefix[] = "jack:";

LastError lastError;
// What the latest listing found missing, to say why a port the host named
// is not there.
LastError listingProblem;

std::string ServerName() {
  const char* named = std::getenv("JACK_DEFAULT_SERVER");
  return named != nullptr && *named != '\0' ? named : "default";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Whether a server may be there to talk to: JACK2's socket for the server's
// name, or a PipeWire server, whose JACK library stands in for JACK's.
// Where neither is, JACK's library is not even loaded.
bool ServerMayRun() {
  if (Exists("/dev/shm/jack_" + ServerName() + "_" + std::to_string(getuid()) + "_0")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' && Exists(std::string(runtime) + "/pipewire-0");
}

std::string NoServer() { return "no JACK server \"" + ServerName() + "\" is running"; }

// JACK's functions where a server may be there; null otherwise, and why
// says what is missing.
const JackLibrary* Server(std::string* why) {
  if (!ServerMayRun()) {
    *why = NoServer();
    return nullptr;
  }
  return LoadJack(why);
}

// Why a client could not be opened, from JACK's status bits.
std::string OpenProblem(jack_status_t status) {
  if ((status & (JackServerFailed | JackServerError)) != 0) return NoServer();
  if ((status & JackVersionError) != 0) return "the JACK server speaks another protocol version";
  return "cannot open a JACK client (status 0x" + [status] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
    return std::string(hex);
  }() + ")";
}

// The process thread takes the signal mask of the thread that activates the
// client: with every signal blocked there, a host's Ctrl-C is never taken
// on it, where it would break off the wait for the next cycle.  (Not around
// jack_client_open: libjack keeps the mask it finds at the first open, and
// sets it again when the last client closes.)
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

jack_client_t* OpenClient(const JackLibrary& jack, std::string* problem) {
  jack_status_t status{};
  jack_client_t* client = jack.jack_client_open(kClientName, JackNoStartServer, &status);
  if (client == nullptr) *problem = OpenProblem(status);
  return client;
}

class JackOutput final : public MidiOutput {
 public:
  explicit JackOutput(JackPortInfo info) : info_(std::move(info)) { sounding_.Clear(); }
  ~JackOutput() override { Close(); }

  const MidiDriverOps& Driver() const override { return kJackDriverOps; }
  std::string Name() const override { return kPrefix + info_.name; }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.technology = info_.synthesizer ? 2 : 1;
    caps.channelMask = 0xFFFF;
    std::string name = info_.name;
    if (const size_t colon = name.find(':'); colon != std::string::npos) name.replace(colon, 1, ": ");
    const size_t n = std::min(name.size(), sizeof caps.name - 1);
    name.copy(caps.name, n);
    caps.name[n] = '\0';
    return caps;
  }

  uint32_t Open() override {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (client_ != nullptr) return kMmSysErrNoError;
    std::string problem;
    jack_ = Server(&problem);
    jack_client_t* client = jack_ != nullptr ? OpenClient(*jack_, &problem) : nullptr;
    if (client == nullptr) {
      lastError.Set(problem);
      return kMmSysErrNoDriver;
    }
    port_ = jack_->jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) {
      lastError.Set("cannot make a JACK MIDI output port");
      jack_->jack_client_close(client);
      return kMmSysErrNoDriver;
    }
    gone_.store(false, std::memory_order_relaxed);
    goneWhy_[0] = '\0';
    sounding_.Clear();
    client_ = client;
    jack_->jack_set_process_callback(client, &JackOutput::Process, this);
    jack_->jack_on_info_shutdown(client, &JackOutput::OnShutdown, this);
    int activated = 0;
    {
      SignalsBlocked blocked;
      activated = jack_->jack_activate(client);
    }
    if (activated != 0) {
      lastError.Set("cannot activate the JACK client");
      CloseClient();
      return kMmSysErrNoDriver;
    }
    const int connected = jack_->jack_connect(client, jack_->jack_port_name(port_), info_.name.c_str());
    if (connected != 0 && connected != EEXIST) {
      lastError.Set("cannot connect to JACK port " + info_.name);
      CloseClient();
      return kMmSysErrNotEnabled;
    }
    // The server takes a new connection into its graph at the start of a
    // cycle: the first messages wait for it, or the receiver would miss them.
    WaitForCycles(2);
    return kMmSysErrNoError;
  }

  uint32_t ShortMsg(uint32_t message) override {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (client_ == nullptr) return kMmSysErrInvalHandle;
    if (gone_.load(std::memory_order_acquire)) return kMmSysErrNotEnabled;
    const ShortMessage m = ShortMessage::Unpack(message);
    if (!m.IsPortMessage()) return kMmSysErrNoError;
    sounding_.Track(m);
    return Send(message) ? kMmSysErrNoError : kMmSysErrNoMem;
  }

  uint32_t Reset() override {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (client_ == nullptr) return kMmSysErrInvalHandle;
    return SendReset();
  }

  // The last messages (the reset's) are carried by the server before the
  // client goes; a server that went away is not waited for.
  uint32_t Close() override {
    std::unique_lock<std::mutex> hold(sendLock_);
    if (client_ == nullptr) return kMmSysErrNoError;
    SendReset();
    closing_ = true;
    hold.unlock();
    WaitUntilCarried();
    hold.lock();
    closing_ = false;
    CloseClient();
    return kMmSysErrNoError;
  }

  uint32_t GetVolume(uint32_t* value) override {
    if (value != nullptr) *value = 0;
    return kMmSysErrNotSupported;
  }
  uint32_t SetVolume(uint32_t) override { return kMmSysErrNotSupported; }

  std::string Failure() const override {
    if (!gone_.load(std::memory_order_acquire)) return "";
    return std::string("the JACK server went away") + (goneWhy_[0] != '\0' ? std::string(" (") + goneWhy_ + ")" : "");
  }

 private:
  // Stamps the message with the frame time now.  Called with sendLock_ held.
  bool Send(uint32_t message) {
    if (closing_) return false;
    return queue_.Push(StampedMessage{message, jack_->jack_frame_time(client_)});
  }

  // Note-off for every sounding note, then sustain off and all notes off
  // on every channel.  Called with sendLock_ held.
  uint32_t SendReset() {
    if (gone_.load(std::memory_order_acquire)) return kMmSysErrNotEnabled;
    const bool sent = sounding_.Reset([this](uint32_t message) { return Send(message); });
    return sent ? kMmSysErrNoError : kMmSysErrNotEnabled;
  }

  // Until every message queued so far has been written and two more cycles
  // have ended (the one that wrote the last, and one that saw it read).
  void WaitUntilCarried() {
    const uint64_t target = queue_.Pushed();
    const auto deadline = std::chrono::steady_clock::now() + kCarryWait;
    while (queue_.Taken() < target) {
      if (gone_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WaitForCycles(2);
  }

  // Until that many more process cycles have ended, the server is gone, or
  // a while has passed.
  void WaitForCycles(uint64_t count) {
    const uint64_t until = cycles_.load(std::memory_order_acquire) + count;
    const auto deadline = std::chrono::steady_clock::now() + kCarryWait;
    while (cycles_.load(std::memory_order_acquire) < until && !gone_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Called with sendLock_ held; jack_client_close ends the process thread.
  void CloseClient() {
    jack_->jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
  }

  // The real-time thread: writes what is due in this cycle, each message one
  // period after the frame at which it was sent, in time order.  What the
  // port's buffer cannot hold waits for the next cycle.
  static int Process(jack_nframes_t frames, void* self) { return static_cast<JackOutput*>(self)->Carry(frames); }

  int Carry(jack_nframes_t frames) {
    void* buffer = jack_->jack_port_get_buffer(port_, frames);
    jack_->jack_midi_clear_buffer(buffer);
    const jack_nframes_t start = jack_->jack_last_frame_time(client_);
    jack_nframes_t at = 0;
    StampedMessage item;
    while (queue_.Peek(&item)) {
      const auto offset = static_cast<int32_t>(item.frame + frames - start);
      if (offset >= static_cast<int32_t>(frames)) break;
      const jack_nframes_t when = std::max(at, static_cast<jack_nframes_t>(std::max(offset, int32_t{0})));
      const ShortMessage m = ShortMessage::Unpack(item.message);
      const jack_midi_data_t bytes[3] = {m.status, m.data1, m.data2};
      if (jack_->jack_midi_event_write(buffer, when, bytes, static_cast<size_t>(m.Length())) != 0) break;
      at = when;
      queue_.Pop();
    }
    cycles_.fetch_add(1, std::memory_order_release);
    return 0;
  }

  static void OnShutdown(jack_status_t, const char* reason, void* self) {
    auto* output = static_cast<JackOutput*>(self);
    // No allocation here: the callback may come on the real-time thread.
    std::strncpy(output->goneWhy_, reason != nullptr ? reason : "", sizeof output->goneWhy_ - 1);
    output->gone_.store(true, std::memory_order_release);
  }

  JackPortInfo info_;
  const JackLibrary* jack_ = nullptr;
  // The senders' side: client_, the note map and the producer end of the
  // queue.  The process thread reads client_ and port_, which stay put
  // while it runs.
  std::mutex sendLock_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  bool closing_ = false;
  SoundingNotes sounding_;
  JackQueue<kQueueCapacity> queue_;
  std::atomic<uint64_t> cycles_{0};  // process cycles ended
  std::atomic<bool> gone_{false};
  char goneWhy_[256] = {};
};

void Discover(MidiOutputs* outputs, const void*) {
  for (const JackPortInfo& port : ListJackPorts(nullptr)) outputs->push_back(MakeJackOutput(port));
}

bool IsJack(const MidiOutput& output) { return &output.Driver() == &kJackDriverOps; }

// "jack" stands for the first port that is a synthesizer, else the first;
// "jack:CLIENT:PORT" for that port.
int Resolve(const std::string& address, const MidiOutputs& outputs, std::string* why) {
  int index = -1;
  if (!address.empty()) {
    index = IndexOfOutput(outputs, kPrefix + address);
  } else {
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (!IsJack(*outputs[i])) continue;
      if (outputs[i]->Caps().technology == 2) {
        index = static_cast<int>(i);
        break;
      }
      if (index < 0) index = static_cast<int>(i);
    }
  }
  if (index >= 0) {
    *why = "";
    return index;
  }
  const std::string problem = listingProblem.Get();
  *why = ", but " + (problem.empty() ? std::string("no JACK MIDI input port has that name") : problem);
  return -1;
}

int Offer(const MidiOutputs& outputs, std::string* why) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (IsJack(*outputs[i]) && outputs[i]->Caps().technology == 2) {
      *why = "the first JACK MIDI port that is a synthesizer";
      return static_cast<int>(i);
    }
  }
  // Without a server, that it is not there says more.
  const std::string problem = listingProblem.Get();
  *why = problem.empty() ? "no JACK MIDI port is a synthesizer" : problem;
  return -1;
}

}  // namespace

const MidiDriverOps kJackDriverOps{Discover, Resolve, Offer, JackOutputLastError, nullptr, nullptr, nullptr};

std::vector<JackPortInfo> ListJackPorts(std::string* why) {
  std::vector<JackPortInfo> ports;
  std::string problem;
  const JackLibrary* jack = Server(&problem);
  jack_client_t* client = jack != nullptr ? OpenClient(*jack, &problem) : nullptr;
  if (client != nullptr) {
    // The clients that make sound: those with audio outputs of their own.
    std::set<std::string> sounding;
    if (const char** audio = jack->jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
      for (const char** name = audio; *name != nullptr; ++name) {
        const jack_port_t* port = jack->jack_port_by_name(client, *name);
        if (port == nullptr || (jack->jack_port_flags(port) & JackPortIsPhysical) != 0) continue;
        const std::string full = *name;
        sounding.insert(full.substr(0, full.find(':')));
      }
      jack->jack_free(audio);
    }
    if (const char** midi = jack->jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
      for (const char** name = midi; *name != nullptr; ++name) {
        const jack_port_t* port = jack->jack_port_by_name(client, *name);
        JackPortInfo info;
        info.name = *name;
        info.synthesizer = port != nullptr && (jack->jack_port_flags(port) & JackPortIsPhysical) == 0 &&
                           sounding.count(info.name.substr(0, info.name.find(':'))) != 0;
        ports.push_back(std::move(info));
      }
      jack->jack_free(midi);
    }
    jack->jack_client_close(client);
    if (ports.empty()) problem = "the JACK server \"" + ServerName() + "\" has no MIDI input port";
  }
  listingProblem.Set(problem);
  if (why != nullptr) *why = problem;
  return ports;
}

std::unique_ptr<MidiOutput> MakeJackOutput(const JackPortInfo& info) { return std::make_unique<JackOutput>(info); }

std::string JackOutputLastError() { return lastError.Get(); }

}  // namespace wqmd::platform::posix
