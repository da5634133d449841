// Sub-commands of zivo. Each takes the arguments after its own name (argv[0] is the sub-command) and
// returns the process exit status: 0 success, 1 failure, 2 usage error.
#ifndef ZIVO_COMMANDS_H
#define ZIVO_COMMANDS_H

#include <cstddef>
#include <string>

int CmdCodes(int argc, char **argv);
int CmdDecode(int argc, char **argv);
int CmdEncode(int argc, char **argv);
int CmdHash(int argc, char **argv);
int CmdUuid(int argc, char **argv);
int CmdGeo(int argc, char **argv);
int CmdKeygen(int argc, char **argv);
int CmdConfig(int argc, char **argv);
int CmdPing(int argc, char **argv);
int CmdServe(int argc, char **argv);
int CmdSend(int argc, char **argv);
int CmdDemo(int argc, char **argv);

// The whole key file (as LoadRSAKeys reads it) for a new RSA key of bits bits, or an empty text when
// the crypto library fails.
std::string MakeKeyFile(unsigned long bits);

// one when n is 1, otherwise many: "1 reply", "2 replies".
const char *Plural(unsigned long n, const char *one, const char *many);

// A decimal number of digits only (no sign, no blanks) from low to high into *value; false otherwise, and
// for a null text (an option given last without its value).
bool ParseDecimal(const char *text, unsigned long low, unsigned long high, unsigned long *value);

// A port number, 0 to 65535, as ParseDecimal reads it.
bool ParsePortOption(const char *text, unsigned short *port);

// Prints size bytes as lowercase hexadecimal pairs on stdout, without a separator.
void PrintHex(const unsigned char *bytes, size_t size);

// Prints "zivo: <message>" and the hint to use --help on one line of stderr; returns 2.
int UsageError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "zivo: <message>" on stderr; returns 1.
int Failure(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
