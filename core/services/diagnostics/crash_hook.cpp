/*
 * Turns a fatal signal or std::terminate into a crash report and then lets the process fail as it
 * would have. install_crash_hook fills g_state and registers the handlers; on_fatal_signal and
 * on_terminate each build a message and pass it to write_report, which takes the backtrace,
 * formats the text, writes the file and prunes the directory. The failure path takes its settings
 * and module list from g_state, so that must be filled before the handlers are registered.
 * g_writing lets one thread at a time use the backtrace and report buffers.
 */
#include "core/services/diagnostics/crash_hook.h"

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "core/services/diagnostics/crash_report.h"
#include "core/services/diagnostics/os_version.h"

namespace bq::diagnostics {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr size_t kMaxModules = 512;
constexpr size_t kModuleNamePool = 128 * 1024;
constexpr size_t kAltStackSize = 256 * 1024;

// One loaded segment: addresses from start up to but not including end. base is the offset at
// which the whole object was loaded, and name points into g_state.module_names.
struct Module {
  uintptr_t start;
  uintptr_t end;
  uintptr_t base;
  const char* name;
};

// Everything the signal path reads, filled in at installation.
struct HookState {
  char crash_dir[4096];
  char app_version[256];
  char device_model[64];
  char os_version[1024];
  char home[4096];
  char userprofile[4096];
  Module modules[kMaxModules];
  size_t module_count;
  char module_names[kModuleNamePool];
  size_t module_names_used;
  char executable[4096];
};

HookState g_state;
CrashReportWorkspace g_workspace;
// Static, so that the report needs no heap and little stack. write_report fills this, g_location
// and g_frames only after it holds g_writing.
char g_backtrace[kCrashBacktraceBytes];
char g_location[1024];
char g_message[256];
void* g_frames[kMaxFrames];

std::atomic<bool> g_installed{false};
// One report at a time: a second thread that fails meanwhile waits.
std::atomic<bool> g_writing{false};
// std::terminate has written its report; the SIGABRT that follows from the
// previous terminate handler's abort() only passes on.
std::atomic<bool> g_terminate_reported{false};
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;

// Cuts by bytes, leaving room for the terminator: with a capacity of 4, "abcdef" becomes "abc".
// The capacity must be at least 1.
void copy_text(char* out, size_t capacity, std::string_view text) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

int collect_module(struct dl_phdr_info* info, size_t, void*) {
  // The main program is listed with an empty name; its path was read into g_state.executable
  // before this callback runs.
  const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : g_state.executable;
  const size_t length = std::strlen(name);
  if (g_state.module_names_used + length + 1 > kModuleNamePool) return 0;
  char* stored = g_state.module_names + g_state.module_names_used;
  std::memcpy(stored, name, length + 1);
  g_state.module_names_used += length + 1;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || g_state.module_count == kMaxModules) continue;
    const uintptr_t start = info->dlpi_addr + header.p_vaddr;
    g_state.modules[g_state.module_count++] = {start, start + header.p_memsz, info->dlpi_addr,
                                               stored};
  }
  return 0;
}

const Module* module_of(uintptr_t address) {
  for (size_t i = 0; i < g_state.module_count; ++i) {
    const Module& m = g_state.modules[i];
    if (address >= m.start && address < m.end) return &m;
  }
  return nullptr;
}

void put_place(FixedText& out, uintptr_t address) {
  if (const Module* m = module_of(address)) {
    out.put(std::string_view(m->name, std::strlen(m->name)));
    out.put("+");
    // Subtracting the base gives an offset that does not depend on where the module was loaded:
    // base 0x7f0000000000 and address 0x7f0000001234 print as "+0x1234".
    out.put_hex(address - m->base);
  } else {
    out.put("??+");
    out.put_hex(address);
  }
}

bool in_runtime_library(uintptr_t address) {
  const Module* m = module_of(address);
  if (!m) return false;
  const std::string_view name(m->name);
  // Matches parts of the path, so "/usr/lib/libc.so.6" counts. An address outside every known
  // module does not.
  return name.find("libstdc++") != std::string_view::npos ||
         name.find("libgcc_s") != std::string_view::npos ||
         name.find("libc.so") != std::string_view::npos;
}

uint64_t now_seconds() {
  struct timespec ts {};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec);
}

// Steps 2 to 10 of a crash: the report written and the directory pruned.
// `location` empty: the first frame after the C++ runtime's own frames.
void write_report(std::string_view message, std::string_view location) {
  bool expected = false;
  int waits = 0;
  while (!g_writing.compare_exchange_strong(expected, true)) {
    // A failed exchange stores the current value, true, in expected; without this reset the next
    // try would succeed while the other thread still writes.
    expected = false;
    if (++waits > 200) return;  // ~2 s: the other report keeps the disk
    struct timespec pause {
      0, 10 * 1000 * 1000
    };
    ::nanosleep(&pause, nullptr);
  }
  const int frames = ::backtrace(g_frames, kMaxFrames);
  FixedText trace{g_backtrace, sizeof(g_backtrace)};
  for (int i = 0; i < frames; ++i) {
    trace.put("#");
    trace.put_decimal(static_cast<uint64_t>(i));
    trace.put(" ");
    const auto address = reinterpret_cast<uintptr_t>(g_frames[i]);
    trace.put_hex(address);
    trace.put(" ");
    put_place(trace, address);
    trace.put("\n");
  }
  FixedText place{g_location, sizeof(g_location)};
  if (location.empty()) {
    // For a thrown exception the first frames are the hook's own, then the runtime's; the frame
    // after those is the code that threw. Frames app, app, libstdc++, libstdc++, app choose index
    // 4. If no runtime frame is followed by another module, frame 0 is used.
    int chosen = -1;
    bool seen_runtime = false;
    for (int i = 0; i < frames; ++i) {
      const bool runtime = in_runtime_library(reinterpret_cast<uintptr_t>(g_frames[i]));
      if (runtime) seen_runtime = true;
      if (seen_runtime && !runtime) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) chosen = frames > 0 ? 0 : -1;
    if (chosen >= 0) put_place(place, reinterpret_cast<uintptr_t>(g_frames[chosen]));
    location = place.view();
  }
  CrashReportFields fields;
  fields.seconds = now_seconds();
  fields.app_version = g_state.app_version;
  fields.device_model = g_state.device_model;
  fields.os_version = g_state.os_version;
  fields.message = message;
  fields.location = location;
  fields.backtrace = trace.view();
  fields.homes = {g_state.home, g_state.userprofile};
  const size_t size = format_crash_report(fields, g_workspace);
  char id[32];
  format_crash_report_id(fields.seconds, id);
  write_crash_report_file(g_state.crash_dir, id, g_workspace.report, size);
  prune_crash_reports(g_state.crash_dir);
  g_writing.store(false);
}

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

// Returns 0 on other processors, and then write_report takes the location from the backtrace.
uintptr_t faulting_pc(void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!(sig == SIGABRT && g_terminate_reported.load())) {
    FixedText message{g_message, sizeof(g_message)};
    message.put(signal_name(sig));
    // The address is the kernel's only: a signal that a process sent (kill,
    // abort) carries the sender instead.
    if (info && info->si_code > 0) {
      message.put(" at ");
      message.put_hex(reinterpret_cast<uintptr_t>(info->si_addr));
    } else if (info) {
      message.put(" from process ");
      message.put_decimal(static_cast<uint64_t>(info->si_pid));
    }
    // The faulting instruction when the kernel raised the signal; a signal
    // sent by another process has no instruction of ours to name.
    char place_buffer[1024];
    FixedText place{place_buffer, sizeof(place_buffer)};
    const uintptr_t pc = info && info->si_code > 0 ? faulting_pc(context) : 0;
    if (pc != 0) put_place(place, pc);
    write_report(message.view(), place.view());
  }
  // SA_SIGINFO tells which member of the handler union is set, and with it how many arguments the
  // earlier handler takes. If that handler does not return, nothing below runs.
  const struct sigaction& previous = g_previous[sig];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler) {
    previous.sa_handler(sig);
  }
  // The default action, raised again: delivered when this handler returns,
  // so the process ends by the signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

// The text is copied out of the exception inside the catch block. Anything not derived from
// std::exception leaves it empty, and the report then says "Panic: Panic".
void on_terminate() {
  std::string message;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  // Set before the report, so that the SIGABRT from the abort() below finds it true and writes no
  // second report.
  g_terminate_reported.store(true);
  write_report(message, {});
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there was no earlier terminate handler or it returned.
  std::abort();
}

// Needed for a stack overflow, where the normal stack has no room left for a handler. An alternate
// stack belongs to the thread that sets it, and its memory must stay mapped while it is
// registered. A large enough stack that is already set is kept.
void install_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize) {
    return;
  }
  void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) ::munmap(memory, kAltStackSize);
}

}  // namespace

void install_crash_hook(const CrashHookConfig& config) {
  copy_text(g_state.crash_dir, sizeof(g_state.crash_dir), config.crash_dir.string());
  copy_text(g_state.app_version, sizeof(g_state.app_version), config.app_version);
  copy_text(g_state.device_model, sizeof(g_state.device_model), config.device_model);
  copy_text(g_state.os_version, sizeof(g_state.os_version), read_os_version());
  const HomeRedaction homes = home_redaction_from_environment();
  copy_text(g_state.home, sizeof(g_state.home), homes.home);
  copy_text(g_state.userprofile, sizeof(g_state.userprofile), homes.userprofile);
  // readlink adds no terminator, so one byte is kept free for it; a failure gives an empty path.
  const ssize_t n =
      ::readlink("/proc/self/exe", g_state.executable, sizeof(g_state.executable) - 1);
  g_state.executable[n > 0 ? n : 0] = '\0';
  g_state.module_count = 0;
  g_state.module_names_used = 0;
  ::dl_iterate_phdr(collect_module, nullptr);
  // The first backtrace() loads the unwinder, which allocates: done here,
  // never in a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);

  // A later call stops here with its new configuration and a fresh module list. Registering again
  // would store on_fatal_signal in g_previous as its own predecessor, and the handler would then
  // call itself without end.
  if (g_installed.exchange(true)) return;
  install_alternate_stack();
  g_previous_terminate = std::set_terminate(on_terminate);
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &g_previous[sig]);
  }
}

void write_crash_report_now(std::string_view message, std::string_view location) {
  if (!g_installed.load()) return;
  write_report(message, location);
}

}  // namespace bq::diagnostics
