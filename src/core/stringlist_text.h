// Heap texts shared by the string list and the table: both keep every text as a malloc block of its own.
#ifndef ZIVOZAZOR_SRC_CORE_STRINGLIST_TEXT_H
#define ZIVOZAZOR_SRC_CORE_STRINGLIST_TEXT_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

// A malloc copy of text, or null when text is null.
char *CopyText(const char *text);

// The whole decimal text of a number in a malloc block. The double is "%f" without any cut: a value such
// as 1e300 needs more than 300 characters, and a shortened text would be a different number.
char *NumberText(LONG value);
char *NumberText(DWORD value);
char *NumberText(INT64 value);
char *NumberText(QWORD value);
char *NumberText(double value);

}  // namespace zivozazor::detail

#endif
