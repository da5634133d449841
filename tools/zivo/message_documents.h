// The message documents of an XML file as encode and send take them: read, checked whole, built.
#ifndef ZIVO_MESSAGE_DOCUMENTS_H
#define ZIVO_MESSAGE_DOCUMENTS_H

#include <zivozazor/protocol.h>

#include <functional>
#include <string>

// The whole of the file at path, or of standard input for "-"; false when it cannot be opened or read.
bool ReadInput(const char *path, std::string *text);

// Reads the file at path ("-": standard input) and hands each of its message documents, in order, to
// each as a wire message (header in network order, the flags of its "zivo" instruction put back), after
// checking the document whole: every value parses as its type, the flags are those of a structured
// message, the message fits the size field. version 0 keeps each document's own protocol version.
// Failures are printed as "<command>: ..." and end the walk: the result is 0, each's first non-zero
// result, or 1 for the file's first fault (documents before it were handed over). The wire message is
// freed after each returns.
int ForEachWireMessage(const char *command, const char *path, int version,
                       const std::function<int(DAZO_MESSAGE *wire)> &each);

#endif
