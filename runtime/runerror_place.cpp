// The place of a stop, as "Runtime error N at PLACE." shows it: the address,
// the module that holds it with the offset into it, and the exported function
// whose extent holds it, its name unmangled to "Scope::Name".
//
// The rules it keeps: a stop from a signal handler may name a place at any
// moment, so nothing here allocates, takes a lock or calls the loader on the
// signal path; it reads the table of loaded modules that the main thread fills
// (at start-up and after a module is loaded), published by a release store of
// its count.
#include <elf.h>
#include <errno.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/runerror_parts.h"

namespace runerror {
namespace {

// "_ZN4Plot8DrawAxisEv" gives "Plot::DrawAxis", "_ZSt9terminatev"
// "std::terminate"; a name that is not a plain function or scope chain is
// shown as it stands.
void AddFunctionName(Line& line, const char* name) {
  const char* p = name;
  if (p[0] != '_' || p[1] != 'Z') return line.Add(name);
  p += 2;
  const bool nested = *p == 'N';
  if (nested) {
    ++p;
    while (*p == 'K' || *p == 'V' || *p == 'r' || *p == 'R' || *p == 'O') ++p;
  } else if (*p == 'L') {
    ++p;
  }
  const std::size_t start = line.Length;
  const bool inStd = p[0] == 'S' && p[1] == 't';
  if (inStd) p += 2;
  int parts = 0;
  // Outside a nested name exactly one identifier follows.
  while ((nested || parts == 0) && *p >= '1' && *p <= '9') {
    std::size_t length = 0;
    while (*p >= '0' && *p <= '9') length = length * 10 + static_cast<std::size_t>(*p++ - '0');
    if (std::strlen(p) < length) break;
    line.Add(parts++ > 0 ? "::" : inStd ? "std::" : "");
    line.Add(p, length);
    p += length;
  }
  if (parts == 0) {
    line.Length = start;
    line.Add(name);
  }
}

// The loaded modules, read at start-up and after a module is loaded, so that
// a stop from a signal handler finds a place's module and function without
// the loader (dladdr takes the loader's lock, which the interrupted code may
// hold). A handler that comes while the table is refilled sees no modules and
// shows the bare address. The function is the exported function symbol whose
// extent holds the address (the executable exports its symbols).
struct Module {
  std::uintptr_t Base = 0, Low = 0, High = 0;
  char Name[128] = "";
  const ElfW(Sym)* Symbols = nullptr;
  const char* Names = nullptr;
  std::size_t SymbolCount = 0;
};
constexpr int MaxModules = 32;
Module Modules[MaxModules];
// Filled on the main thread with the count at 0; the release store of the
// count publishes the entries below it to the handler's acquire load.
std::atomic<int> ModuleCount{0};
int ModulesFilled = 0;  // main thread only, while the table is refilled

// A dynamic entry's address: the loader has made most of them absolute; the
// others (the vDSO's) are offsets from the base.
template <typename T>
const T* DynamicAddress(std::uintptr_t value, std::uintptr_t base) {
  return reinterpret_cast<const T*>(value < base ? value + base : value);
}

// The number of symbols a GNU hash table covers: past the highest bucket's
// start, the chain of the last bucket runs to the entry whose low bit is set.
std::size_t GnuHashSymbolCount(const std::uint32_t* table) {
  const std::uint32_t buckets = table[0], offset = table[1], bloomWords = table[2];
  const auto* bloom = reinterpret_cast<const ElfW(Addr)*>(table + 4);
  const auto* bucket = reinterpret_cast<const std::uint32_t*>(bloom + bloomWords);
  const std::uint32_t* chain = bucket + buckets;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < buckets; ++i) last = bucket[i] > last ? bucket[i] : last;
  if (last < offset) return offset;
  while ((chain[last - offset] & 1) == 0) ++last;
  return last + 1;
}

int NoteModule(dl_phdr_info* info, std::size_t, void*) {
  if (ModulesFilled == MaxModules) return 1;
  Module& module = Modules[ModulesFilled];
  module = Module{};
  module.Base = info->dlpi_addr;
  module.Low = UINTPTR_MAX;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      if (start < module.Low) module.Low = start;
      if (start + header.p_memsz > module.High) module.High = start + header.p_memsz;
    } else if (header.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
    }
  }
  if (module.Low >= module.High) return 0;
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  if (*name == '\0') name = ModulesFilled == 0 ? program_invocation_short_name : "";
  std::snprintf(module.Name, sizeof module.Name, "%s", name);
  for (; dynamic != nullptr && dynamic->d_tag != DT_NULL; ++dynamic) {
    const std::uintptr_t value = dynamic->d_un.d_ptr;
    switch (dynamic->d_tag) {
      case DT_SYMTAB:
        module.Symbols = DynamicAddress<ElfW(Sym)>(value, module.Base);
        break;
      case DT_STRTAB:
        module.Names = DynamicAddress<char>(value, module.Base);
        break;
      case DT_HASH:
        module.SymbolCount = DynamicAddress<std::uint32_t>(value, module.Base)[1];
        break;
      case DT_GNU_HASH:
        if (module.SymbolCount == 0)
          module.SymbolCount = GnuHashSymbolCount(DynamicAddress<std::uint32_t>(value, module.Base));
        break;
      default:
        break;
    }
  }
  if (module.Symbols == nullptr || module.Names == nullptr) module.SymbolCount = 0;
  ++ModulesFilled;
  return 0;
}

}  // namespace

void ReadModules() {
  ModuleCount.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ModulesFilled = 0;
  dl_iterate_phdr(NoteModule, nullptr);
  ModuleCount.store(ModulesFilled, std::memory_order_release);
}

namespace {

const Module* ModuleAt(std::uintptr_t address) {
  const int count = ModuleCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (address >= Modules[i].Low && address < Modules[i].High) return &Modules[i];
  return nullptr;
}

const char* FunctionAt(const Module& module, std::uintptr_t offset) {
  for (std::size_t i = 0; i < module.SymbolCount; ++i) {
    const ElfW(Sym)& symbol = module.Symbols[i];
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF) continue;
    const std::uintptr_t size = symbol.st_size != 0 ? symbol.st_size : 1;
    if (offset >= symbol.st_value && offset - symbol.st_value < size) return module.Names + symbol.st_name;
  }
  return nullptr;
}

}  // namespace

// Reads only the table above: signal-safe. Off the signal path, on the main
// thread (the one that fills the table; any before start-up), a place in a
// module loaded since the table was read has the table read again.
void AddPlace(Line& line, const void* place, bool fromSignal) {
  const auto address = reinterpret_cast<std::uintptr_t>(place);
  line.AddHex(address);
  if (place == nullptr) return;
  const Module* module = ModuleAt(address);
  if (module == nullptr && !fromSignal && (MainThread == 0 || OnMainThread())) {
    ReadModules();
    module = ModuleAt(address);
  }
  if (module == nullptr) return;
  line.Add(" (");
  line.Add(module->Name);
  line.Add("+");
  line.AddHex(address - module->Base);
  if (const char* function = FunctionAt(*module, address - module->Base)) {
    line.Add(", ");
    AddFunctionName(line, function);
  }
  line.Add(")");
}

}  // namespace runerror
