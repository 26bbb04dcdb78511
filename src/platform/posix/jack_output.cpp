#include "platform/posix/jack_output.h"

#include <pthread.h>
#include <signal.h>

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

std::mutex lastErrorLock;
std::string lastError;
std::string listingProblem;

void SetLastError(std::string text) {
  std::lock_guard<std::mutex> hold(lastErrorLock);
  lastError = std::move(text);
}

std::string ServerName() {
  const char* named = std::getenv("JACK_DEFAULT_SERVER");
  return named != nullptr && *named != '\0' ? named : "default";
}

// Why a client could not be opened, from JACK's status bits.
std::string OpenProblem(jack_status_t status) {
  if ((status & (JackServerFailed | JackServerError)) != 0) {
    return "no JACK server \"" + ServerName() + "\" is running";
  }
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
  jack_client_t* client = jack.client_open(kClientName, JackNoStartServer, &status);
  if (client == nullptr) *problem = OpenProblem(status);
  return client;
}

// The bytes of a short message, 0 for none that JACK carries (data bytes
// without a status, undefined system messages).
size_t MessageBytes(uint32_t message, uint8_t* bytes) {
  const uint8_t status = message & 0xFF;
  bytes[0] = status;
  bytes[1] = (message >> 8) & 0x7F;
  bytes[2] = (message >> 16) & 0x7F;
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF4:
    case 0xF5:
    case 0xF7:
    case 0xF9:
    case 0xFD: return 0;
    default: return 1;
  }
}

class JackOutput final : public MidiDriver {
 public:
  explicit JackOutput(JackPortInfo info) : info_(std::move(info)) {}
  ~JackOutput() override { Close(); }

  std::string Name() const override { return kJackPrefix + info_.name; }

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
    jack_ = LoadJackLibrary(&problem);
    if (jack_ == nullptr) {
      SetLastError(problem);
      return kMmSysErrNoDriver;
    }
    jack_client_t* client = OpenClient(*jack_, &problem);
    if (client == nullptr) {
      SetLastError(problem);
      return kMmSysErrNoDriver;
    }
    port_ = jack_->port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) {
      SetLastError("cannot make a JACK MIDI output port");
      jack_->client_close(client);
      return kMmSysErrNoDriver;
    }
    gone_.store(false, std::memory_order_relaxed);
    std::fill(std::begin(sounding_), std::end(sounding_), uint16_t{0});
    client_ = client;
    jack_->set_process_callback(client, &JackOutput::Process, this);
    jack_->on_info_shutdown(client, &JackOutput::OnShutdown, this);
    int activated = 0;
    {
      SignalsBlocked blocked;
      activated = jack_->activate(client);
    }
    if (activated != 0) {
      SetLastError("cannot activate the JACK client");
      CloseClient();
      return kMmSysErrNoDriver;
    }
    const int connected = jack_->connect(client, jack_->port_name(port_), info_.name.c_str());
    if (connected != 0 && connected != EEXIST) {
      SetLastError("cannot connect to JACK port " + info_.name);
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
    TrackNote(message);
    return Send(message);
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
  // Called with sendLock_ held.
  uint32_t Send(uint32_t message) {
    if (closing_) return kMmSysErrInvalHandle;
    const StampedMessage item{message, jack_->frame_time(client_)};
    return queue_.Push(item) ? kMmSysErrNoError : kMmSysErrNoMem;
  }

  // Note-off for every sounding note, then sustain off and all notes off
  // on every channel.  Called with sendLock_ held.
  uint32_t SendReset() {
    if (gone_.load(std::memory_order_acquire)) return kMmSysErrNotEnabled;
    uint32_t result = kMmSysErrNoError;
    auto send = [&](uint32_t message) {
      if (Send(message) != kMmSysErrNoError) result = kMmSysErrNotEnabled;
    };
    for (uint32_t key = 0; key < 128; ++key) {
      for (uint32_t channel = 0; sounding_[key] != 0; ++channel) {
        const uint16_t bit = static_cast<uint16_t>(1u << channel);
        if ((sounding_[key] & bit) == 0) continue;
        sounding_[key] = static_cast<uint16_t>(sounding_[key] & ~bit);
        send(0x80 | channel | (key << 8));
      }
    }
    for (uint32_t channel = 0; channel < 16; ++channel) {
      send(0xB0 | channel | (64u << 8));   // sustain off
      send(0xB0 | channel | (123u << 8));  // all notes off
    }
    return result;
  }

  void TrackNote(uint32_t message) {
    const uint32_t kind = message & 0xF0;
    if (kind != 0x80 && kind != 0x90) return;
    const uint32_t key = (message >> 8) & 0x7F;
    const uint16_t bit = static_cast<uint16_t>(1u << (message & 0x0F));
    if (kind == 0x90 && ((message >> 16) & 0x7F) != 0) {
      sounding_[key] = static_cast<uint16_t>(sounding_[key] | bit);
    } else {
      sounding_[key] = static_cast<uint16_t>(sounding_[key] & ~bit);
    }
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
    jack_->client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
  }

  // The real-time thread: writes what is due in this cycle, each message one
  // period after the frame at which it was sent, in time order.  What the
  // port's buffer cannot hold waits for the next cycle.
  static int Process(jack_nframes_t frames, void* self) { return static_cast<JackOutput*>(self)->Carry(frames); }

  int Carry(jack_nframes_t frames) {
    void* buffer = jack_->port_get_buffer(port_, frames);
    jack_->midi_clear_buffer(buffer);
    const jack_nframes_t start = jack_->last_frame_time(client_);
    jack_nframes_t at = 0;
    StampedMessage item;
    while (queue_.Peek(&item)) {
      const auto offset = static_cast<int32_t>(item.frame + frames - start);
      if (offset >= static_cast<int32_t>(frames)) break;
      const jack_nframes_t when = std::max(at, static_cast<jack_nframes_t>(std::max(offset, int32_t{0})));
      uint8_t bytes[3];
      const size_t size = MessageBytes(item.message, bytes);
      if (size != 0 && jack_->midi_event_write(buffer, when, bytes, size) != 0) break;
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
  uint16_t sounding_[128] = {};  // bit n of entry k: key k sounds on channel n
  JackQueue<kQueueCapacity> queue_;
  std::atomic<uint64_t> cycles_{0};  // process cycles ended
  std::atomic<bool> gone_{false};
  char goneWhy_[256] = {};
};

}  // namespace

std::vector<JackPortInfo> ListJackPorts(std::string* why) {
  std::vector<JackPortInfo> ports;
  std::string problem;
  const JackLibrary* jack = LoadJackLibrary(&problem);
  jack_client_t* client = jack != nullptr ? OpenClient(*jack, &problem) : nullptr;
  if (client != nullptr) {
    // The clients that make sound: those with audio outputs of their own.
    std::set<std::string> sounding;
    if (const char** audio = jack->get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
      for (const char** name = audio; *name != nullptr; ++name) {
        const jack_port_t* port = jack->port_by_name(client, *name);
        if (port == nullptr || (jack->port_flags(port) & JackPortIsPhysical) != 0) continue;
        const std::string full = *name;
        sounding.insert(full.substr(0, full.find(':')));
      }
      jack->free(audio);
    }
    if (const char** midi = jack->get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
      for (const char** name = midi; *name != nullptr; ++name) {
        const jack_port_t* port = jack->port_by_name(client, *name);
        JackPortInfo info;
        info.name = *name;
        info.synthesizer = port != nullptr && (jack->port_flags(port) & JackPortIsPhysical) == 0 &&
                           sounding.count(info.name.substr(0, info.name.find(':'))) != 0;
        ports.push_back(std::move(info));
      }
      jack->free(midi);
    }
    jack->client_close(client);
    if (ports.empty()) problem = "the JACK server \"" + ServerName() + "\" has no MIDI input port";
  }
  {
    std::lock_guard<std::mutex> hold(lastErrorLock);
    listingProblem = problem;
  }
  if (why != nullptr) *why = problem;
  return ports;
}

std::unique_ptr<MidiDriver> MakeJackOutput(const JackPortInfo& info) { return std::make_unique<JackOutput>(info); }

std::string JackOutputLastError() {
  std::lock_guard<std::mutex> hold(lastErrorLock);
  return lastError;
}

std::string JackListingProblem() {
  std::lock_guard<std::mutex> hold(lastErrorLock);
  return listingProblem;
}

}  // namespace wqmd::platform::posix
