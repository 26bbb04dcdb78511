// Why an output's latest open failed, in a sentence for the host: written
// by the output's open, read by any thread that explains a failure.
#pragma once

#include <mutex>
#include <string>

namespace wqmd::platform {

class LastError {
 public:
  void Set(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    text_ = std::move(text);
  }
  std::string Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

}  // namespace wqmd::platform
