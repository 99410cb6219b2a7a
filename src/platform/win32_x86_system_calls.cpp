// The 32-bit x86 Windows program's calls into system DLLs: the stubs that the
// imports are sent through, the thunk that records each call while it lasts, and
// the return to the program's call for a fault in system code.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/win32_x86_system_calls.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// The unwinder of 32-bit programs works from DWARF tables, which system DLLs do
// not have, so a failure cannot be thrown from inside system code. Instead every
// call from the program into a system DLL passes through a thunk that notes,
// while the call lasts, where it came from: the stack pointer and return address
// of the call, the registers that the program keeps across calls, and the head
// of the SEH chain. A fault that system code leaves unhandled is then raised
// from the program's call, as if the called function had raised it. The program
// has one thread, so one list of calls serves: that of the thread that loaded
// it. Calls from any other thread (a test framework's, one the system adds) go
// straight through, unrecorded.
struct SystemCall {
  std::uintptr_t stack_pointer;  // where the return address lies
  std::uintptr_t return_address;
  std::uintptr_t ebx, esi, edi, ebp;
  void* exception_list;
};
// Deeper nesting, through callbacks, goes unrecorded: its calls go straight through.
constexpr unsigned kMaxSystemCallDepth = 64;
// The thunk below spells out the record's size and the depth.
static_assert(sizeof(SystemCall) == 28 && kMaxSystemCallDepth == 64);
constexpr unsigned kMaxGuardedImports = 1024;
// Each stub: push the import's index, then jump to the thunk.
constexpr std::size_t kStubSize = 10;

extern "C" {
SystemCall system_calls[kMaxSystemCallDepth] asm("buildstamp_system_calls");
unsigned system_call_depth asm("buildstamp_system_call_depth");
DWORD guarded_thread asm("buildstamp_guarded_thread");
std::uintptr_t system_functions[kMaxGuardedImports] asm("buildstamp_system_functions");
void SystemCallThunk() asm("buildstamp_system_call_thunk");
}

asm(R"(
  .text
buildstamp_system_call_thunk:
  # [esp]: the import's index; [esp+4]: the return address into the program.
  pushl %eax
  pushl %ecx
  # The thread's id, as GetCurrentThreadId reads it from the thread's information block.
  movl %fs:0x24, %eax
  cmpl buildstamp_guarded_thread, %eax
  jne 1f
  movl buildstamp_system_call_depth, %eax
  cmpl $64, %eax
  jae 1f
  imull $28, %eax, %ecx
  addl $buildstamp_system_calls, %ecx
  incl %eax
  movl %eax, buildstamp_system_call_depth
  leal 12(%esp), %eax
  movl %eax, 0(%ecx)
  movl 12(%esp), %eax
  movl %eax, 4(%ecx)
  movl %ebx, 8(%ecx)
  movl %esi, 12(%ecx)
  movl %edi, 16(%ecx)
  movl %ebp, 20(%ecx)
  movl %fs:0, %eax
  movl %eax, 24(%ecx)
  movl $2f, 12(%esp)
1:
  # Into the system function, with the arguments where the program put them.
  movl 8(%esp), %eax
  movl buildstamp_system_functions(,%eax,4), %eax
  movl %eax, 8(%esp)
  popl %ecx
  popl %eax
  ret
2:
  # The system function has returned: back to the program, its result untouched.
  subl $4, %esp
  movl buildstamp_system_call_depth, %ecx
  decl %ecx
  movl %ecx, buildstamp_system_call_depth
  imull $28, %ecx, %ecx
  movl buildstamp_system_calls+4(%ecx), %ecx
  movl %ecx, (%esp)
  ret
)");

// Imports that must see the program's own frame: they save or restore it.
bool ReachesIntoTheCallersFrame(std::string_view name) {
  for (std::string_view frame_function : {"_setjmp", "_setjmp3", "setjmp", "longjmp", "_longjmp"}) {
    if (name == frame_function) return true;
  }
  return false;
}

bool IsCode(std::uintptr_t address) {
  MEMORY_BASIC_INFORMATION memory{};
  if (VirtualQuery(reinterpret_cast<void*>(address), &memory, sizeof memory) == 0) return false;
  return (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                            PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Sends the program's calls of imported functions through the thunk. Imported
// variables stay as they are. The stubs are made first, and can run before the
// first import slot is changed.
void GuardSystemCalls() {
  guarded_thread = GetCurrentThreadId();
  const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto& headers = *reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos.e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  constexpr std::size_t kStubsSize = kMaxGuardedImports * kStubSize;
  auto* stubs = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, kStubsSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (stubs == nullptr) return;
  static std::uintptr_t* slots[kMaxGuardedImports];
  unsigned count = 0;
  for (auto* module =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name != 0; ++module) {
    auto* slot = reinterpret_cast<std::uintptr_t*>(base + module->FirstThunk);
    auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (module->OriginalFirstThunk != 0 ? module->OriginalFirstThunk : module->FirstThunk));
    for (; *slot != 0 && count < kMaxGuardedImports; ++slot, ++lookup) {
      if (!IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) {
        const auto& by_name =
            *reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData);
        if (ReachesIntoTheCallersFrame(reinterpret_cast<const char*>(by_name.Name))) continue;
      }
      if (!IsCode(*slot)) continue;
      unsigned char* stub = stubs + count * kStubSize;
      const auto jump = reinterpret_cast<std::uintptr_t>(&SystemCallThunk) -
                        reinterpret_cast<std::uintptr_t>(stub + kStubSize);
      stub[0] = 0x68;  // push imm32
      std::memcpy(stub + 1, &count, 4);
      stub[5] = 0xE9;  // jmp rel32
      std::memcpy(stub + 6, &jump, 4);
      system_functions[count] = *slot;
      slots[count++] = slot;
    }
  }
  DWORD protection;
  if (!VirtualProtect(stubs, kStubsSize, PAGE_EXECUTE_READ, &protection)) return;
  FlushInstructionCache(GetCurrentProcess(), stubs, kStubsSize);
  for (unsigned i = 0; i < count; ++i) {
    if (VirtualProtect(slots[i], sizeof *slots[i], PAGE_READWRITE, &protection)) {
      *slots[i] = reinterpret_cast<std::uintptr_t>(stubs + i * kStubSize);
      VirtualProtect(slots[i], sizeof *slots[i], protection, &protection);
    }
  }
}

// Before any static object takes the address of an imported function.
[[gnu::constructor(101)]] void GuardSystemCallsAtLoad() { GuardSystemCalls(); }

}  // namespace

bool InSystemCall() { return system_call_depth > 0 && GetCurrentThreadId() == guarded_thread; }

void* ResumeAtSystemCall(CONTEXT& context, void (*resume)()) {
  const SystemCall& call = system_calls[--system_call_depth];
  *reinterpret_cast<std::uintptr_t*>(call.stack_pointer) = call.return_address;
  context.Esp = call.stack_pointer;
  context.Ebx = call.ebx;
  context.Esi = call.esi;
  context.Edi = call.edi;
  context.Ebp = call.ebp;
  context.Eip = reinterpret_cast<std::uintptr_t>(resume);
  return call.exception_list;
}

}  // namespace platform
