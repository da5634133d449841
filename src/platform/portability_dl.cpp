// Dynamic loading of modules through the system's dynamic loader.
#include <zivozazor/platform.h>

#include <dlfcn.h>
#include <errno.h>

#include "platform/portability.h"

namespace {

// Callers hand over buffers of at least 255 bytes; the loader's text is cut to fit them.
constexpr size_t kErrorTextSize = 255;

void ReportLoaderError(char *errorText) {
  if (errorText == nullptr) return;
  const char *text = dlerror();
  if (text != nullptr) {
    zivozazor::detail::CopyFirstLine(text, errorText, kErrorTextSize);
  } else {
    GetSystemErrorText(EINVAL, errorText, kErrorTextSize);
  }
}

void ReportInvalidArgument(char *errorText) {
  if (errorText != nullptr) GetSystemErrorText(EINVAL, errorText, kErrorTextSize);
}

}  // namespace

void *DLOpen(const char *fileName, char *errorText) {
  // dlopen(nullptr) would hand back the main program, which no caller asking for a module means.
  if (fileName == nullptr || *fileName == 0) {
    ReportInvalidArgument(errorText);
    return nullptr;
  }
  void *module = dlopen(fileName, RTLD_NOW);
  if (module == nullptr) ReportLoaderError(errorText);
  return module;
}

void DLClose(void *module) {
  if (module != nullptr) dlclose(module);
}

void *DLGetSymbolAddr(void *module, const char *symbolName, char *errorText) {
  // A null handle would mean RTLD_DEFAULT to dlsym: a search of every loaded module.
  if (module == nullptr || symbolName == nullptr) {
    ReportInvalidArgument(errorText);
    return nullptr;
  }
  dlerror();  // drop any earlier error so that the one reported belongs to this look-up
  void *address = dlsym(module, symbolName);
  if (address == nullptr) ReportLoaderError(errorText);
  return address;
}
