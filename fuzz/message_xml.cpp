// The XML form of a message, as read from a file or a peer. Whatever the reader keeps must survive a trip
// through the writer: writing what was read, reading that and writing again gives the same document.
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto text = fuzz::Text(data, size);
  DAZOMessage first(text.get());
  char *once = first.CreateXML();
  FUZZ_CHECK(once != nullptr);
  DAZOMessage second(once);
  char *twice = second.CreateXML();
  FUZZ_CHECK(twice != nullptr);
  FUZZ_CHECK(std::strcmp(once, twice) == 0);

  // Whatever a document held has a wire form.
  DAZO_MESSAGE *raw = first.CreateMessage();
  FUZZ_CHECK(raw != nullptr);
  std::free(raw);
  std::free(once);
  std::free(twice);
  return 0;
}
