// The values of a message document checked against their types before the library reads them. The
// library's reader is lenient by design (a value that does not parse reads as what the conversion gives,
// and a variable of an unknown type or with bad base64 is dropped); encode must not lose data silently.
#ifndef ZIVO_XML_VALUES_H
#define ZIVO_XML_VALUES_H

#include <cstddef>
#include <string>
#include <vector>

#include "xml_documents.h"

// Appends one line for each value of the document that its type cannot carry as written: a number that is
// not one or is out of range (int16 70000), a float that strtod does not read whole, bad base64, a type
// name the reader does not know, or a value before any type was named; and for a header field the reader
// would change: a protocol version other than 1 or 2, a code beyond 0 .. 65535, an id beyond
// -2^31 .. 2^32 - 1 (the library writes ids from 2^31 on as negative numbers). firstLine is the line of text on
// which the document begins, so that each problem names its line in the file. Empty values are not
// checked: the reader stores nothing for them, as the README says.
void CheckDocumentValues(const std::string &text, const XmlDocument &doc, unsigned long firstLine,
                         std::vector<std::string> *problems);

#endif
