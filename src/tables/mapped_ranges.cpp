#include "tables/mapped_ranges.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "morvex/errors.h"
#include "morvex/mapped_files.h"
#include "morvex/text.h"

namespace morvex {

// A range is published by storing Begin last and withdrawn by clearing Begin first, so that a
// reader that sees a Begin sees the End and the message that go with it.
struct TSlot {
  std::atomic<uintptr_t> Begin{0};  // 0: free
  std::atomic<uintptr_t> End{0};
  std::atomic<const char*> Message{nullptr};
  std::atomic<size_t> Length{0};
  std::atomic<bool> Taken{false};
  TSlot* Next = nullptr;  // fixed once the slot is in the list
};

namespace {

std::atomic<TSlot*> gSlots{nullptr};

TSlot* TakeSlot() {
  for (TSlot* slot = gSlots.load(std::memory_order_acquire); slot; slot = slot->Next) {
    bool expected = false;
    if (slot->Taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return slot;
  }
  // Slots are never freed: a handler may be walking the list at any time.
  TSlot* slot = new TSlot;
  slot->Taken.store(true, std::memory_order_relaxed);
  slot->Next = gSlots.load(std::memory_order_relaxed);
  while (!gSlots.compare_exchange_weak(slot->Next, slot, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  return slot;
}

struct sigaction gPrevious;
std::once_flag gInstalled;
// What the guard writes before its line.
std::atomic<const char*> gPrefix{""};

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) break;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
  const char* message;
  size_t length;
  if (MappedFileMessage(info->si_addr, message, length)) {
    const char* prefix = gPrefix.load(std::memory_order_relaxed);
    WriteAll(prefix, std::strlen(prefix));
    WriteAll(message, length);
    ::_exit(1);
  }
  if (gPrevious.sa_flags & SA_SIGINFO) {
    gPrevious.sa_sigaction(sig, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
  } else {
    // The default action, which the faulting access meets again on return.
    signal(SIGBUS, SIG_DFL);
  }
}

}  // namespace

TMappedRange::TMappedRange(const void* data, size_t size, std::string_view file_name)
    : FMessage(Win1251ToUtf8(Format(u8"Файл \"%s\" стал короче, пока его читали"_w, {file_name})) +
               "\n"),
      FSlot(TakeSlot()) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  FSlot->Message.store(FMessage.data(), std::memory_order_relaxed);
  FSlot->Length.store(FMessage.size(), std::memory_order_relaxed);
  FSlot->End.store(begin + size, std::memory_order_relaxed);
  FSlot->Begin.store(begin, std::memory_order_release);
}

TMappedRange::~TMappedRange() {
  FSlot->Begin.store(0, std::memory_order_release);
  FSlot->Taken.store(false, std::memory_order_release);
}

bool MappedFileMessage(const void* address, const char*& message, size_t& length) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (TSlot* slot = gSlots.load(std::memory_order_acquire); slot; slot = slot->Next) {
    const uintptr_t begin = slot->Begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= slot->End.load(std::memory_order_relaxed)) continue;
    message = slot->Message.load(std::memory_order_relaxed);
    length = slot->Length.load(std::memory_order_relaxed);
    return true;
  }
  return false;
}

void InstallMappedFileGuard() { InstallMappedFileGuard(""); }

void InstallMappedFileGuard(const char* prefix) {
  gPrefix.store(prefix, std::memory_order_relaxed);
  std::call_once(gInstalled, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnSigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
  });
}

}  // namespace morvex
