// std::atomic_ref for the web build's standard library, which does not have
// it yet.  Force-included into every source of that build only, and only
// when the library lacks it, so the engine's code stays as it is.  The
// module runs on one thread; the operations still use the compiler's atomic
// built-ins, which are exact on every target.
#pragma once

#include <atomic>
#include <cstddef>
#include <version>

#if !defined(__cpp_lib_atomic_ref)

namespace std {

template <typename T>
class atomic_ref {
 public:
  static constexpr size_t required_alignment = alignof(T);

  explicit atomic_ref(T& object) noexcept : object_(&object) {}
  atomic_ref(const atomic_ref&) noexcept = default;
  atomic_ref& operator=(const atomic_ref&) = delete;

  T load(memory_order order = memory_order_seq_cst) const noexcept { return __atomic_load_n(object_, Order(order)); }
  void store(T value, memory_order order = memory_order_seq_cst) const noexcept {
    __atomic_store_n(object_, value, Order(order));
  }
  T exchange(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_exchange_n(object_, value, Order(order));
  }
  bool compare_exchange_strong(T& expected, T desired, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_compare_exchange_n(object_, &expected, desired, false, Order(order), __ATOMIC_SEQ_CST);
  }
  T fetch_add(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_add(object_, value, Order(order));
  }
  T fetch_sub(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_sub(object_, value, Order(order));
  }
  T fetch_and(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_and(object_, value, Order(order));
  }
  T fetch_or(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_or(object_, value, Order(order));
  }
  operator T() const noexcept { return load(); }
  T operator=(T value) const noexcept {
    store(value);
    return value;
  }

 private:
  static constexpr int Order(memory_order order) noexcept {
    switch (order) {
      case memory_order_relaxed: return __ATOMIC_RELAXED;
      case memory_order_consume: return __ATOMIC_CONSUME;
      case memory_order_acquire: return __ATOMIC_ACQUIRE;
      case memory_order_release: return __ATOMIC_RELEASE;
      case memory_order_acq_rel: return __ATOMIC_ACQ_REL;
      default: return __ATOMIC_SEQ_CST;
    }
  }

  T* object_;
};

}  // namespace std

#endif
