// zivo's commands, their options and the exit statuses they use. Change the tool here first: --help, the
// manual page and the completion script follow from this table alone.
#include "command_table.h"

#include "commands.h"

namespace zivo {
namespace {

// N is deduced from the array's type, so every Span made here has the array's exact length, and
// adding an entry needs no other edit.
template <typename T, size_t N>
constexpr Span<T> SpanOf(const T (&items)[N]) {
  return Span<T>{items, N};
}

// Both entries are flags (null argument), so the completion script gets no case for a value after
// an option of codes.
const OptionSpec kCodesOptions[] = {
    {"--json", nullptr, "print the codes as one JSON array of {\"code\", \"hex\", \"name\"} objects"},
    {"--lua", nullptr, "print the codes, flag names and data-type names as one Lua table (the dissector's)"},
};

// The argument "1|2" appears as "[--protocol 1|2]" in the usage line. Completion turns the '|'
// into a space and offers the words 1 and 2 after --protocol.
const OptionSpec kDecodeOptions[] = {
    {"--protocol", "1|2", "the protocol version the messages were built with (2 by default)"},
    {"--xml", nullptr, "print each structured message as its XML document"},
    {"--json", nullptr, "print one JSON object per message, one per line (JSON Lines)"},
    {"-x", nullptr, "add the bytes of each message in the layout of hexdump -C (with --json: a \"hex\" field)"},
};

const OptionSpec kEncodeOptions[] = {
    {"--protocol", "1|2", "build with this protocol version instead of the one each document carries"},
};

// Only flags, so completion offers nothing to follow any of them.
const OptionSpec kHashOptions[] = {
    {"--md5", nullptr, "MD5 (the default)"},
    {"--sha1", nullptr, "SHA-1"},
    {"--crc32", nullptr, "CRC-32 (IEEE 802.3), as 8 hex digits"},
};

// "N" names neither a file nor a directory and has no '|', so completion goes into the plain-value
// case and offers nothing after --bits. The command's operand FILE makes completion offer files.
const OptionSpec kKeygenOptions[] = {
    {"--bits", "N", "the key length, 1024 to 8192 bits (2048 by default)"},
    {"--force", nullptr, "replace FILE when it exists"},
};

const OptionSpec kConfigOptions[] = {
    {"--section", "S", "print only the entry S (a section name, or a path such as /srv/port)"},
};

// All three arguments are plain values, so PrintValueCases joins them into the single case
// "-c|-s|-W) return 0 ;;".
const OptionSpec kPingOptions[] = {
    {"-c", "N", "send N echo requests, 1 to 1000000 (4 by default)"},
    {"-s", "SIZE", "make each packet SIZE bytes, 32 to 8192 (64 by default)"},
    {"-W", "MS", "wait MS milliseconds for each reply, up to 3600000 (1000 by default)"},
};

// "DIR" is the only argument that NamesDirectory matches, so --files completes directories. The
// defaults quoted in these descriptions are literal text, not read from kDefaultPort or
// ServerLimits, so a changed default must be edited here as well.
const OptionSpec kServeOptions[] = {
    {"--port", "P", "listen on port P of 127.0.0.1 (7466 by default; 0 picks a free port)"},
    {"--files", "DIR", "serve the regular files directly inside DIR to file requests; links, FIFOs and devices "
                      "are answered as missing (none by default)"},
    {"--max-connections", "N", "serve at most N connections at once, closing any beyond at once (256 by default)"},
    {"--message-timeout", "MS", "drop a peer whose message has not come whole MS milliseconds after its first "
                                "byte (30000 by default)"},
    {"--stall-timeout", "MS", "drop a peer that takes nothing for MS milliseconds while the server sends "
                              "(10000 by default)"},
    {"--max-rows", "N", "refuse table requests for more than N rows (100000 by default)"},
};

// "FILE" ends in FILE, so --key completes files, while --host, --port and --timeout offer nothing.
const OptionSpec kSendOptions[] = {
    {"--host", "H", "the server's address (127.0.0.1 by default)"},
    {"--port", "P", "the server's port (7466 by default)"},
    {"--key", "FILE", "agree on a session key with the key pair of FILE before sending"},
    {"--timeout", "MS", "wait MS milliseconds for the answer (10000 by default)"},
};

// The ranges given here exist only as text for help and the manual page; nothing in this table
// enforces them.
const OptionSpec kDemoOptions[] = {
    {"--threads", "N", "client threads sending requests, 1 to 256"},
    {"--requests", "N", "requests sent by each thread, 1 to 1000000"},
    {"--connections", "N", "extra connections opened side by side, 0 to 1024"},
};

// The order here is the order of the help's command list and of completion's first-word list.
// Operands decide file completion: "[FILE|-]" and "PATH..." name files, "LAT LON" and "HOST" do
// not. An empty operand string, as for serve and demo, adds nothing to the usage line. {nullptr,
// 0} gives an empty Span, so the loops over it do nothing and PrintCommandHelp leaves out the
// options block. Summaries start in lowercase because Sentence capitalizes them: "message codes
// and their names" becomes "Message codes and their names.".
const CommandSpec kCommands[] = {
    {"codes", CmdCodes, "[CODE...]", "message codes and their names",
     "Prints the message-code table, one \"0xCODE NAME\" line a code, or only the CODEs given (decimal, "
     "0x-hexadecimal or a name such as CMD_LOGIN, in any letter case), in the order given. A code without a "
     "name of its own prints as CMD_0xNNNN. Options may stand before or after the codes.",
     SpanOf(kCodesOptions)},
    {"decode", CmdDecode, "[FILE|-]", "print wire messages",
     "Reads wire messages back to back from FILE or standard input (-) and prints each one: its header, "
     "then its variables. With --json each message is one JSON object on a line of its own; 64-bit integers "
     "up to 2^53-1 are JSON numbers and larger ones decimal strings, so that no reader rounds them; "
     "non-finite floats are the strings \"NaN\", \"Infinity\" and \"-Infinity\"; texts are JSON strings in "
     "plain ASCII, every other character escaped as \\uXXXX (a lone surrogate as U+FFFD); binaries are "
     "base64. An encrypted or unreadable message, or one that declares more records than it holds, gives an "
     "object with an \"error\" field and decoding goes on where it can; every form names each such fault on "
     "standard error in the same words and exits with status 1. A progress bar is drawn on standard error for files above 4 MiB when standard error "
     "is a terminal and standard output is not.",
     SpanOf(kDecodeOptions)},
    {"encode", CmdEncode, "FILE.xml|-...", "checked XML documents to wire messages on stdout",
     "Checks each XML document of each file whole, then writes its wire message to standard output; a file "
     "may hold several documents back to back, as decode --xml prints them.",
     SpanOf(kEncodeOptions)},
    {"hash", CmdHash, "FILE|-...", "digest of each file",
     "Prints the digest of each FILE in hex, two spaces and the file name; - is standard input. A file that "
     "cannot be read is reported and the others are still hashed; the exit status is then 1.",
     SpanOf(kHashOptions)},
    {"uuid", CmdUuid, "[N]", "N new UUIDs (one by default)", "Prints N new random UUIDs, one a line.", {nullptr, 0}},
    {"geo", CmdGeo, "LAT LON", "a location in decimal and degree-minute-second form",
     "Prints the location LAT LON, given in decimal degrees or degree-minute-second form, in both forms.",
     {nullptr, 0}},
    {"keygen", CmdKeygen, "FILE", "a new RSA key pair as a key file (mode 0600)",
     "Writes a new RSA key pair to FILE in the form the library loads, readable by its owner only.",
     SpanOf(kKeygenOptions)},
    {"config", CmdConfig, "PATH...", "configuration files and directories as one tree",
     "Loads each PATH in the order given (a file as INI or, when it starts with '<', as XML; a directory as "
     "all its files in byte order of their names) into one tree and prints it, one entry a line indented by "
     "depth. Keys before any section header go to the section \".default\". Problems found while loading "
     "go to standard error and make the exit status 1; the tree is printed anyway.",
     SpanOf(kConfigOptions)},
    {"ping", CmdPing, "HOST", "ICMP echo (needs root)",
     "Sends ICMP echo requests to the IPv4 HOST and prints each reply and a summary. The exit status is 0 "
     "when a reply came, 1 when none did or the raw socket could not be opened.",
     SpanOf(kPingOptions)},
    {"serve", CmdServe, "", "a VADE server on loopback until interrupted",
     "Answers the version probe and key requests, echoes any other request, and serves files, until "
     "interrupted.",
     SpanOf(kServeOptions)},
    {"send", CmdSend, "FILE.xml|-", "one message given as XML to a server; prints the answer",
     "Sends the message of the XML document in FILE.xml to a server and prints the answer as XML.",
     SpanOf(kSendOptions)},
    {"demo", CmdDemo, "", "server and client in one process: probe, keys, requests, a table, a file, a summary",
     "Starts a server on an ephemeral loopback port and walks a request's whole road against it from one "
     "client; the file transfer draws a progress bar when standard error is a terminal.",
     SpanOf(kDemoOptions)},
};

// Completion offers these beside the command names as the first word. --help is not listed per
// command because OptionNames appends it to every command's options.
const OptionSpec kGlobalOptions[] = {
    {"--help", nullptr, "print the commands, or with a COMMAND its options, and exit"},
    {"--version", nullptr, "print the version and exit"},
};

// Printed under every command's help. Statuses 1 and 2 are the values that Failure and UsageError
// return.
const ExitStatusSpec kExitStatuses[] = {
    {0, "success (ping: at least one reply came)"},
    {1, "failure: unreadable or truncated input, a file that cannot be read or written, a refused "
        "connection, a crypto failure, no reply to ping"},
    {2, "usage error: an unknown command or option, or a missing or malformed argument"},
};

// These command lines are plain text and are not checked against the table, so renaming an option
// or command means editing them too.
const ExampleSpec kExamples[] = {
    {"zivo decode --json examples/sample.vade | jq .", "Each message of the sample as a JSON object"},
    {"zivo decode -x examples/sample.vade", "Each message followed by its bytes"},
    {"zivo decode --xml examples/sample.vade | zivo encode - > copy.vade", "A round trip through XML"},
    {"zivo codes 0x83", "The name of one code"},
    {"zivo keygen server.key && zivo serve --port 7500", "A key file, then a server on port 7500"},
};

}  // namespace

// Each accessor returns a view of a static array, so its pointer stays valid for the whole run and
// nothing is copied.
Span<CommandSpec> Commands() { return SpanOf(kCommands); }
Span<OptionSpec> GlobalOptions() { return SpanOf(kGlobalOptions); }
Span<ExitStatusSpec> ExitStatuses() { return SpanOf(kExitStatuses); }
Span<ExampleSpec> Examples() { return SpanOf(kExamples); }

}  // namespace zivo
