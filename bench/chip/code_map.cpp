/*
 * Binds host code to 32-bit addresses and finds it again when something branches or calls by
 * address. Binding and lookup both drop bit 0, so a Thumb pointer and its even form reach the same
 * binding. One binding can hold an argument-free entry and a raw function pointer; asking for a
 * kind that is absent is a fault.
 */
#include "code_map.h"

#include "peripheral.h"

namespace bench {

void CodeMap::bindEntry(std::uint32_t address, std::string name, std::function<void()> entry) {
  // Rebinding an address replaces its name and entry but keeps a function bound there earlier.
  Binding& b = bindings_[key(address)];
  b.name = std::move(name);
  b.entry = std::move(entry);
}

void CodeMap::bindFunction(std::uint32_t address, std::string name, void* function) {
  Binding& b = bindings_[key(address)];
  b.name = std::move(name);
  b.function = function;
}

std::uint32_t CodeMap::addEntry(std::string name, std::function<void()> entry) {
  // Bit 0 marks Thumb code: the first address is 0x0F000001, the next 0x0F000005.
  const std::uint32_t address = nextHostAddress_ | 1u;
  nextHostAddress_ += 4;
  bindEntry(address, std::move(name), std::move(entry));
  return address;
}

std::uint32_t CodeMap::addressOf(void (*handler)(), const std::string& name) {
  // A handler keeps its first address and name; a different name passed later is ignored.
  const auto it = handlerAddresses_.find(handler);
  if (it != handlerAddresses_.end()) {
    return it->second;
  }
  const std::uint32_t address = nextHostAddress_ | 1u;
  nextHostAddress_ += 4;
  handlerAddresses_.emplace(handler, address);
  Binding& b = bindings_[key(address)];
  b.name = name;
  b.entry = handler;
  b.function = reinterpret_cast<void*>(handler);
  return address;
}

const std::function<void()>& CodeMap::entry(std::uint32_t address) const {
  const auto it = bindings_.find(key(address));
  if (it == bindings_.end() || !it->second.entry) {
    throwModelFault("branch or call to an address with no code", address);
  }
  // The reference points into the map, so rebinding this address changes what the caller holds.
  return it->second.entry;
}

void* CodeMap::function(std::uint32_t address) const {
  const auto it = bindings_.find(key(address));
  if (it == bindings_.end() || it->second.function == nullptr) {
    throwModelFault("call to an address with no function", address);
  }
  return it->second.function;
}

bool CodeMap::hasEntry(std::uint32_t address) const {
  const auto it = bindings_.find(key(address));
  return it != bindings_.end() && static_cast<bool>(it->second.entry);
}

std::string CodeMap::nameOf(std::uint32_t address) const {
  const auto it = bindings_.find(key(address));
  return it == bindings_.end() ? std::string() : it->second.name;
}

}  // namespace bench
