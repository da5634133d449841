// Signal-to-exception mapping and the report's time text (see crash_codes.h).
#include "log/crash_codes.h"

#include <zivozazor/platform.h>

#include <signal.h>

#include "platform/safe_format.h"

namespace zivozazor::detail {

// A SIGSEGV is tested for stack overflow before its si_code, so a guard-page fault that also
// carries SEGV_BNDERR is still reported as overflow; any signal not listed falls to the abort
// code.
DWORD ExceptionCodeForSignal(int signo, int sicode, uintptr_t faultAddress, uintptr_t stackPointer) {
  constexpr uintptr_t kStackReach = 64 * 1024;
  switch (signo) {
    case SIGSEGV: {
      // The absolute difference, taken in whichever order avoids unsigned wrap, lets a fault just
      // above or just below the stack pointer count: fault 0x7000, pointer 0x7100 gives 256,
      // within reach.
      uintptr_t distance = faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
      // A null fault address is never treated as overflow, even with a stack pointer near zero.
      if (faultAddress != 0 && distance <= kStackReach) return EXCEPTION_STACK_OVERFLOW;
#ifdef SEGV_BNDERR
      if (sicode == SEGV_BNDERR) return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
#endif
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return sicode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (sicode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        // FPE_FLTINV and any unrecognised si_code land here.
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL:
      return sicode == ILL_PRVOPC || sicode == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
      return sicode == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default:
      // An abort: what the system reports for a program that ended itself on a fatal error.
      return 0x40000015;
  }
}

void FormatCrashTime(time_t t, long utcOffset, char *buffer, size_t size) {
  // Day 0, the first of January 1970, was a Thursday, so the table starts there and is indexed by
  // days modulo 7.
  static const char *const kDays[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long seconds = static_cast<long long>(t) + utcOffset;
  // Floor division, so a negative count goes to the earlier day: seconds -1 gives days -1 and rest
  // 86399, that is 23:59:59.
  long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  long long rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian), after H. Hinnant's algorithm.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March so that February falls last; mp 10 and 11 become January and
  // February, which belong to the next year.
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Brought into 0 to 6 even for negative days: days -1 gives 6, "Wed".
  int weekday = static_cast<int>(((days % 7) + 7) % 7);
  SafeFormat(buffer, size, "%s %s %2d %02d:%02d:%02d %lld\n", kDays[weekday], kMonths[month - 1],
             static_cast<int>(day), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60), year);
}

}  // namespace zivozazor::detail
