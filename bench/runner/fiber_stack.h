// The stack a board's program runs on, and the notes the address sanitizer
// needs when control moves between stacks.
#ifndef BENCH_RUNNER_FIBER_STACK_H
#define BENCH_RUNNER_FIBER_STACK_H

#include <cstddef>

namespace bench {

class FiberStack {
 public:
  // Reserves `size` bytes (committed as the program touches them) below a
  // guard page, so a program that overflows it stops at once.
  explicit FiberStack(std::size_t size);
  ~FiberStack();
  FiberStack(const FiberStack&) = delete;
  FiberStack& operator=(const FiberStack&) = delete;

  void* base() const { return base_; }
  std::size_t size() const { return size_; }
  // Clears what the frames of a fiber that was left behind marked on the
  // stack, before a new fiber starts on it.
  void forget();

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

// Around every switch of stacks: before it, the stack control goes to
// (`fakeStack` null when the stack left is never entered again); after it,
// on the stack entered, that stack's own saved word, and where the stack
// left lies.
void noteFiberSwitchStart(void** fakeStack, const void* bottom, std::size_t size);
void noteFiberSwitchDone(void* fakeStack, const void** bottomLeft, std::size_t* sizeLeft);

}  // namespace bench

#endif  // BENCH_RUNNER_FIBER_STACK_H
