// The code a board can reach by address: host functions bound to the 32-bit
// Thumb addresses that firmware finds in vector tables, the ROM table or
// flash words. Calling or branching to an address goes through this map.
#ifndef BENCH_CHIP_CODE_MAP_H
#define BENCH_CHIP_CODE_MAP_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace bench {

class CodeMap {
 public:
  // Code entered without arguments (reset vectors, handlers, boot entries).
  void bindEntry(std::uint32_t address, std::string name, std::function<void()> entry);
  // A plain function with arguments (a ROM slot); callers cast it back.
  void bindFunction(std::uint32_t address, std::string name, void* function);

  // A fresh address in the host-code window bound to an entry.
  std::uint32_t addEntry(std::string name, std::function<void()> entry);

  // A fresh address in the host-code window for a handler that has none
  // (a handler registered at run time); the same function gets the same one.
  std::uint32_t addressOf(void (*handler)(), const std::string& name);

  // Throw a ModelFault naming the address when nothing is bound there.
  const std::function<void()>& entry(std::uint32_t address) const;
  void* function(std::uint32_t address) const;
  bool hasEntry(std::uint32_t address) const;
  std::string nameOf(std::uint32_t address) const;

  // First address handed out by addressOf; nothing else lives there.
  static constexpr std::uint32_t kHostCodeWindow = 0x0F000000;

 private:
  struct Binding {
    std::string name;
    std::function<void()> entry;
    void* function = nullptr;
  };
  static std::uint32_t key(std::uint32_t address) { return address & ~1u; }

  std::map<std::uint32_t, Binding> bindings_;
  std::map<void (*)(), std::uint32_t> handlerAddresses_;
  std::uint32_t nextHostAddress_ = kHostCodeWindow;
};

}  // namespace bench

#endif  // BENCH_CHIP_CODE_MAP_H
