// The ELF core file of the crash handler and the mapping list it is made from (see crash_os.h).
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/crash_os.h"
#include "platform/safe_format.h"

extern char *program_invocation_short_name;

namespace zivozazor::detail {
namespace {

constexpr size_t kMaxMappings = 8192;
constexpr size_t kNameArea = 512 * 1024;
// Headers and notes: program headers of every mapping, plus the notes with the file table's names.
constexpr size_t kHeaderArea = 64 + (kMaxMappings + 1) * sizeof(Elf64_Phdr) + kNameArea + kMaxMappings * 24 + 8192;
constexpr size_t kAuxvSize = 4096;

struct Mapping {
  uintptr_t start, end;
  QWORD offset;
  QWORD anonymousKb;
  bool readable, writable, executable, dump;
  unsigned nameOffset, nameLength;  // in the name area; length 0 for none
};

struct Reservation {
  Mapping mappings[kMaxMappings];
  size_t count;
  char names[kNameArea];
  size_t namesUsed;
  BYTE auxv[kAuxvSize];
  size_t auxvSize;
  BYTE headers[kHeaderArea];
  BYTE zeros[4096];
};

std::atomic<Reservation *> g_reservation{nullptr};

// Calls line(text, length) for each line of a /proc file, read through a fixed buffer; a line longer
// than the buffer is cut.
template <class F>
bool ForEachLine(const char *path, F line) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  size_t filled = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + filled, sizeof buffer - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < filled; ++i) {
      if (buffer[i] == '\n') {
        line(buffer + start, i - start);
        start = i + 1;
      }
    }
    if (start == 0 && filled == sizeof buffer) {
      line(buffer, filled);
      filled = 0;
    } else {
      memmove(buffer, buffer + start, filled - start);
      filled -= start;
    }
  }
  if (filled > 0) line(buffer, filled);
  close(fd);
  return true;
}

QWORD ParseHex(const char *&p, const char *end) {
  QWORD v = 0;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<QWORD>(d);
  }
  return v;
}

void SkipSpaces(const char *&p, const char *end) {
  while (p < end && *p == ' ') ++p;
}
void SkipField(const char *&p, const char *end) {
  while (p < end && *p != ' ') ++p;
  SkipSpaces(p, end);
}

// A mapping line: "start-end perms offset dev inode   path".
bool ParseMappingLine(const char *p, size_t length, Mapping *m, const char **path, size_t *pathLength) {
  const char *end = p + length;
  if (length == 0 || !((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  m->start = ParseHex(p, end);
  if (p >= end || *p != '-') return false;
  ++p;
  m->end = ParseHex(p, end);
  SkipSpaces(p, end);
  if (end - p < 4) return false;
  m->readable = p[0] == 'r', m->writable = p[1] == 'w', m->executable = p[2] == 'x';
  SkipField(p, end);
  m->offset = ParseHex(p, end);
  SkipSpaces(p, end);
  SkipField(p, end);  // device
  SkipField(p, end);  // inode
  *path = p;
  *pathLength = static_cast<size_t>(end - p);
  return true;
}

bool IsSpecial(const char *path, size_t length, const char *name) {
  size_t n = strlen(name);
  return length == n && memcmp(path, name, n) == 0;
}

// Whether the space-separated list of two-letter flags holds flag.
bool HasFlag(const char *p, size_t length, const char *flag) {
  for (size_t i = 0; i + 2 <= length; ++i) {
    bool starts = i == 0 || p[i - 1] == ' ';
    bool ends = i + 2 == length || p[i + 2] == ' ';
    if (starts && ends && p[i] == flag[0] && p[i + 1] == flag[1]) return true;
  }
  return false;
}

// Reads /proc/self/smaps into the reservation and decides which mappings' memory goes into the dump.
void ReadMappings(Reservation *r, bool full) {
  r->count = 0;
  r->namesUsed = 0;
  Mapping *current = nullptr;
  ForEachLine("/proc/self/smaps", [&](const char *line, size_t length) {
    Mapping m{};
    const char *path;
    size_t pathLength;
    if (ParseMappingLine(line, length, &m, &path, &pathLength)) {
      current = nullptr;
      // The kernel's own pages: [vvar] may fault on reading, [vsyscall] lies outside user space.
      if (IsSpecial(path, pathLength, "[vvar]") || IsSpecial(path, pathLength, "[vsyscall]")) return;
      if (r->count == kMaxMappings) return;
      if (pathLength > 0 && r->namesUsed + pathLength + 1 <= kNameArea) {
        m.nameOffset = static_cast<unsigned>(r->namesUsed);
        m.nameLength = static_cast<unsigned>(pathLength);
        memcpy(r->names + r->namesUsed, path, pathLength);
        r->names[r->namesUsed + pathLength] = 0;
        r->namesUsed += pathLength + 1;
      }
      m.dump = m.readable && (full || m.writable || IsSpecial(path, pathLength, "[vdso]"));
      r->mappings[r->count] = m;
      current = &r->mappings[r->count++];
    } else if (current != nullptr && length > 10 && memcmp(line, "Anonymous:", 10) == 0) {
      // Pages of a private file mapping that were written (relocated data made read-only afterwards,
      // such as the dynamic section) hold what the files do not: the debugger needs them.
      const char *p = line + 10;
      const char *end = line + length;
      SkipSpaces(p, end);
      QWORD kb = 0;
      for (; p < end && *p >= '0' && *p <= '9'; ++p) kb = kb * 10 + static_cast<QWORD>(*p - '0');
      current->anonymousKb = kb;
      if (kb > 0 && current->readable) current->dump = true;
    } else if (current != nullptr && length > 8 && memcmp(line, "VmFlags:", 8) == 0) {
      // Memory its owner excluded from dumps (madvise MADV_DONTDUMP; a sanitizer's terabytes of shadow
      // memory among them) stays out, as the kernel's own core dumps leave it out.
      if (HasFlag(line + 8, length - 8, "dd")) current->dump = false;
    }
  });
}

void ReadAuxv(Reservation *r) {
  r->auxvSize = 0;
  int fd = open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (ssize_t n; r->auxvSize < kAuxvSize && (n = read(fd, r->auxv + r->auxvSize, kAuxvSize - r->auxvSize)) > 0;) {
    r->auxvSize += static_cast<size_t>(n);
  }
  close(fd);
}

size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Appends one note (name "CORE") to the buffer at *used.
void AddNote(BYTE *buffer, size_t *used, size_t capacity, Elf64_Word type, const void *data, size_t size) {
  size_t need = sizeof(Elf64_Nhdr) + 8 + Align4(size);
  if (*used + need > capacity) return;
  Elf64_Nhdr header{5, static_cast<Elf64_Word>(size), type};
  memcpy(buffer + *used, &header, sizeof header);
  memcpy(buffer + *used + sizeof header, "CORE\0\0\0", 8);
  memcpy(buffer + *used + sizeof header + 8, data, size);
  memset(buffer + *used + sizeof header + 8 + size, 0, Align4(size) - size);
  *used += need;
}

void FillRegisters(const CONTEXT *c, elf_gregset_t *out) {
#if !defined(__x86_64__)
  (void)c;
  memset(out, 0, sizeof *out);
#else
  struct user_regs_struct regs;
  memset(&regs, 0, sizeof regs);
  regs.r15 = c->R15, regs.r14 = c->R14, regs.r13 = c->R13, regs.r12 = c->R12;
  regs.rbp = c->Rbp, regs.rbx = c->Rbx, regs.r11 = c->R11, regs.r10 = c->R10;
  regs.r9 = c->R9, regs.r8 = c->R8, regs.rax = c->Rax, regs.rcx = c->Rcx;
  regs.rdx = c->Rdx, regs.rsi = c->Rsi, regs.rdi = c->Rdi, regs.orig_rax = ~0ULL;
  regs.rip = c->Rip, regs.cs = c->SegCs, regs.eflags = c->EFlags, regs.rsp = c->Rsp;
  regs.ss = c->SegSs, regs.fs_base = ThreadPointer(), regs.ds = c->SegDs, regs.es = c->SegEs;
  regs.fs = c->SegFs, regs.gs = c->SegGs;
  static_assert(sizeof regs == sizeof(elf_gregset_t), "register set layout");
  memcpy(out, &regs, sizeof regs);
#endif
}

// NT_FILE: count, page size, (start, end, page offset) per file mapping, then the names.
void AddFileNote(Reservation *r, BYTE *buffer, size_t *used, size_t capacity) {
  size_t files = 0, nameBytes = 0;
  for (size_t i = 0; i < r->count; ++i) {
    const Mapping &m = r->mappings[i];
    if (m.nameLength > 0 && r->names[m.nameOffset] == '/') ++files, nameBytes += m.nameLength + 1;
  }
  size_t size = 16 + files * 24 + nameBytes;
  size_t need = sizeof(Elf64_Nhdr) + 8 + Align4(size);
  if (*used + need > capacity) return;
  Elf64_Nhdr header{5, static_cast<Elf64_Word>(size), NT_FILE};
  BYTE *p = buffer + *used;
  memcpy(p, &header, sizeof header);
  memcpy(p + sizeof header, "CORE\0\0\0", 8);
  // Notes are aligned to four bytes only: the words go in by memcpy, never through a QWORD pointer.
  BYTE *words = p + sizeof header + 8;
  auto put = [&words](QWORD value) {
    memcpy(words, &value, sizeof value);
    words += sizeof value;
  };
  QWORD page = static_cast<QWORD>(sysconf(_SC_PAGESIZE));
  put(files);
  put(page);
  BYTE *names = words + files * 3 * sizeof(QWORD);
  for (size_t i = 0; i < r->count; ++i) {
    const Mapping &m = r->mappings[i];
    if (m.nameLength == 0 || r->names[m.nameOffset] != '/') continue;
    put(m.start), put(m.end), put(m.offset / page);
    memcpy(names, r->names + m.nameOffset, m.nameLength + 1);
    names += m.nameLength + 1;
  }
  memset(p + sizeof header + 8 + size, 0, Align4(size) - size);
  *used += need;
}

size_t BuildNotes(Reservation *r, const CONTEXT *c, int signo, int sicode, BYTE *buffer, size_t capacity) {
  size_t used = 0;
  struct elf_prstatus status;
  memset(&status, 0, sizeof status);
  status.pr_info.si_signo = signo;
  status.pr_info.si_code = sicode;
  status.pr_cursig = static_cast<short>(signo);
  status.pr_pid = CurrentThreadId();
  status.pr_ppid = getppid();
  status.pr_pgrp = getpgrp();
  status.pr_sid = getsid(0);
  FillRegisters(c, &status.pr_reg);
#if defined(__x86_64__)
  const ucontext_t *uc = static_cast<const ucontext_t *>(c->SignalContext);
  status.pr_fpvalid = uc != nullptr && uc->uc_mcontext.fpregs != nullptr;
#endif
  AddNote(buffer, &used, capacity, NT_PRSTATUS, &status, sizeof status);

  struct elf_prpsinfo info;
  memset(&info, 0, sizeof info);
  info.pr_sname = 'R';
  info.pr_pid = getpid();
  info.pr_ppid = getppid();
  info.pr_uid = getuid();
  info.pr_gid = getgid();
  SafeCopy(info.pr_fname, sizeof info.pr_fname, program_invocation_short_name);
  SafeCopy(info.pr_psargs, sizeof info.pr_psargs, program_invocation_short_name);
  AddNote(buffer, &used, capacity, NT_PRPSINFO, &info, sizeof info);

#if defined(__x86_64__)
  if (status.pr_fpvalid) AddNote(buffer, &used, capacity, NT_FPREGSET, uc->uc_mcontext.fpregs, sizeof(elf_fpregset_t));
#endif
  if (r->auxvSize > 0) AddNote(buffer, &used, capacity, NT_AUXV, r->auxv, r->auxvSize);
  AddFileNote(r, buffer, &used, capacity);
  return used;
}

// Copies the memory of one mapping to fd; pages that cannot be read become zeros, so offsets hold.
bool WriteMemory(int fd, Reservation *r, uintptr_t start, uintptr_t end) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kChunk = 1 << 20;
  for (uintptr_t at = start; at < end;) {
    size_t length = end - at < kChunk ? end - at : kChunk;
    // write(2) reads the memory in the kernel: an unreadable page gives EFAULT, never a fault here.
    // The raw system call: a sanitizer's write() would check the memory against its own shadow first.
    ssize_t n = syscall(SYS_write, fd, reinterpret_cast<const void *>(at), length);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EFAULT) return false;
    if (!WriteAll(fd, r->zeros, page)) return false;
    at += page;
  }
  return true;
}

}  // namespace

bool ReserveCrashMemory() {
  if (g_reservation.load() != nullptr) return true;
  void *block = mmap(nullptr, sizeof(Reservation), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  g_reservation.store(static_cast<Reservation *>(block));
  return true;
}

bool WriteCoreFile(int fd, const CONTEXT *context, int signo, int sicode, bool full) {
#if !defined(__x86_64__)
  // The header, note and register layouts below are x86_64's: on another processor they would make a
  // file its debugger misreads, which is worse than none.
  return false;
#endif
  Reservation *r = g_reservation.load();
  if (r == nullptr) return false;
  ReadMappings(r, full);
  ReadAuxv(r);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t phnum = 1 + r->count;
  size_t notesOffset = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
  size_t notesSize = BuildNotes(r, context, signo, sicode, r->headers + notesOffset, kHeaderArea - notesOffset);
  size_t dataOffset = (notesOffset + notesSize + page - 1) / page * page;

  Elf64_Ehdr *eh = reinterpret_cast<Elf64_Ehdr *>(r->headers);
  memset(eh, 0, sizeof *eh);
  memcpy(eh->e_ident, ELFMAG, SELFMAG);
  eh->e_ident[EI_CLASS] = ELFCLASS64;
  eh->e_ident[EI_DATA] = ELFDATA2LSB;
  eh->e_ident[EI_VERSION] = EV_CURRENT;
  eh->e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh->e_type = ET_CORE;
  eh->e_machine = EM_X86_64;
  eh->e_version = EV_CURRENT;
  eh->e_phoff = sizeof(Elf64_Ehdr);
  eh->e_ehsize = sizeof(Elf64_Ehdr);
  eh->e_phentsize = sizeof(Elf64_Phdr);
  eh->e_phnum = static_cast<Elf64_Half>(phnum < PN_XNUM ? phnum : PN_XNUM);

  Elf64_Phdr *ph = reinterpret_cast<Elf64_Phdr *>(r->headers + sizeof(Elf64_Ehdr));
  memset(ph, 0, phnum * sizeof *ph);
  ph[0].p_type = PT_NOTE;
  ph[0].p_offset = notesOffset;
  ph[0].p_filesz = notesSize;
  ph[0].p_align = 4;
  size_t offset = dataOffset;
  for (size_t i = 0; i < r->count; ++i) {
    const Mapping &m = r->mappings[i];
    Elf64_Phdr &p = ph[i + 1];
    p.p_type = PT_LOAD;
    p.p_vaddr = m.start;
    p.p_memsz = m.end - m.start;
    p.p_filesz = m.dump ? p.p_memsz : 0;
    p.p_offset = offset;
    p.p_align = page;
    p.p_flags = (m.readable ? PF_R : 0) | (m.writable ? PF_W : 0) | (m.executable ? PF_X : 0);
    offset += p.p_filesz;
  }
  if (!WriteAll(fd, r->headers, notesOffset + notesSize)) return false;
  for (size_t at = notesOffset + notesSize; at < dataOffset; at += page) {
    size_t n = dataOffset - at < page ? dataOffset - at : page;
    if (!WriteAll(fd, r->zeros, n)) return false;
  }
  for (size_t i = 0; i < r->count; ++i) {
    const Mapping &m = r->mappings[i];
    if (m.dump && !WriteMemory(fd, r, m.start, m.end)) return false;
  }
  return true;
}

bool ModuleOfAddress(uintptr_t address, char *name, size_t size) {
  bool found = false;
  ForEachLine("/proc/self/maps", [&](const char *line, size_t length) {
    Mapping m{};
    const char *path;
    size_t pathLength;
    if (found || !ParseMappingLine(line, length, &m, &path, &pathLength)) return;
    if (address < m.start || address >= m.end || pathLength == 0) return;
    const char *base = path;
    for (size_t i = 0; i < pathLength; ++i) {
      if (path[i] == '/') base = path + i + 1;
    }
    size_t n = static_cast<size_t>(path + pathLength - base);
    if (n >= size) n = size - 1;
    memcpy(name, base, n);
    name[n] = 0;
    found = true;
  });
  return found;
}

}  // namespace zivozazor::detail
