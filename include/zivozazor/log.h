/// \file
/// \brief zivozazor: the process-wide log writer.
///
/// Threads: qvlog_open and qvlog_close while no other thread logs; every other function from any thread.
/// Signal handlers: no function here is async-signal-safe. qvlog_write allocates and, for a file, takes
/// the writer's lock; qvlog_rotate and qvlog_reopen take the same lock, so a signal that interrupts a
/// thread holding it would wait for ever. A handler sets a flag and the program's loop does the work
/// (see qvlog_reopen and the example \ref logging.cpp).
#ifndef ZIVOZAZOR_LOG_H
#define ZIVOZAZOR_LOG_H

#include <zivozazor/types.h>

/// \name Log writer
/// One log per process, in a file of its own (rotated by size into N.0 ... N.h) or in the system log
/// (syslog, facility LOG_DAEMON). Records are numbered messages: the texts come from the program's message
/// catalogue, a function
/// \code
///   const char *catalogue(DWORD messageId);
/// \endcode
/// that returns the text with its insertion markers %1 ... %16 ("%%" is a percent sign), or null. A
/// program hands it to the log with qvlog_set_message_catalogue, or exports it under the C name
/// qvlog_message_text for qvlog_open to find (from the main program only when it is linked with
/// -rdynamic, since a program exports nothing otherwise).
///@{


// Flags of qvlog_open; other bits are kept and have no effect, bit 31 is the writer's own.
#define QVLOG_EVENT_LOG 0x00000001     ///< qvlog_open flag: write to the system log instead of a file.
#define QVLOG_ECHO_CONSOLE 0x00000002  ///< qvlog_open flag: in event-log mode, echo each record to stdout.

// Message types of qvlog_write; they matter only in event-log mode (LOG_ERR, LOG_WARNING, LOG_INFO).
#define EVENTLOG_ERROR_TYPE 0x0001        ///< qvlog_write type: an error (LOG_ERR in event-log mode).
#define EVENTLOG_WARNING_TYPE 0x0002      ///< qvlog_write type: a warning (LOG_WARNING).
#define EVENTLOG_INFORMATION_TYPE 0x0004  ///< qvlog_write type: information (LOG_INFO).
#define EVENT_TYPE_DEBUG 0x0080           ///< qvlog_write type: debugging output, sent as LOG_INFO.

extern "C" {

/// A message catalogue: the text of messageId with its insertion markers, or null when it has none. The
/// text must stay valid while the log may use it (a string literal, typically).
typedef const char *(*QVLOG_MESSAGE_CATALOGUE)(DWORD messageId);

/// Hands the log the program's message catalogue, which then supplies the texts whatever module
/// qvlog_open names, an open log's included; null takes it back, so that the next qvlog_open looks
/// qvlog_message_text up again. Call it before qvlog_open (which then has a catalogue and does not warn),
/// while no other thread logs.
ZIVOZAZOR_API void qvlog_set_message_catalogue(QVLOG_MESSAGE_CATALOGUE catalogue);

/// Opens the log: in event-log mode (QVLOG_EVENT_LOG) name is the syslog ident, otherwise the file name
/// (appended to; kept whole, so that rotation and qvlog_reopen act on exactly this file). Without a
/// catalogue from qvlog_set_message_catalogue, messageModule names an already loaded module whose exported
/// qvlog_message_text supplies the texts; null means the main program. When neither gives a catalogue,
/// every record would read "Unable to find message text": the open log then gets one warning record
/// naming both ways to provide one, also printed to stderr. Call it while no other thread logs.
/// \return TRUE when the log is open; FALSE for a null name, a file that cannot be opened for appending,
/// or a file name longer than PATH_MAX - 3 bytes (4093 on Linux), whose rotated copies N.0 ... N.9 the
/// system could not name.
ZIVOZAZOR_API BOOL qvlog_open(const char *name, DWORD flags, const char *messageModule);

/// Closes the log; does nothing when it is not open. Call it while no other thread logs.
ZIVOZAZOR_API void qvlog_close();

/// Writes message messageId with up to 16 arguments, one per letter of format: s (const char *),
/// d (int), x (32-bit, "0x%08X"), a (IPv4 DWORD in host order), e (errno value, as its text); any other
/// letter takes a 32-bit value and gives "BAD FORMAT (0x%08X)". Letters past the 16th are ignored and
/// their arguments not read. One line per record; nothing happens while the log is closed or when memory
/// for the record cannot be had. Any thread; records of several threads never interleave within a line.
/// Not async-signal-safe: it allocates and locks.
///
/// The argument texts, which may come from peers, are written so that the record stays one line of
/// printable text: a CR or LF ends the record there; other C0 controls but tab, and DEL, are written as
/// \\xNN (ESC as \\x1B); C1 controls (UTF-8 C2 80 ... C2 9F) and U+2028, U+2029 as \\uNNNN (NEL as
/// \\u0085); each byte that is not part of well-formed UTF-8 as \\xNN. Other text, the backslash included,
/// is written as it is. The catalogue's own text is not changed.
ZIVOZAZOR_API void qvlog_write(DWORD messageId, WORD type, const char *format, ...);

/// Rotates the log file now: N.h-1 becomes N.h and so on, the file becomes N.0 and a new file is opened.
/// Any thread; not from a signal handler (it takes the writer's lock).
/// \return FALSE in event-log mode or after qvlog_close; otherwise whether the new file is open.
ZIVOZAZOR_API BOOL qvlog_rotate();

/// Sets the size at which the file rotates (0: never, else at least 1024 bytes) and the highest suffix
/// kept (0 ... 9). Any time, any thread; it takes no lock.
/// \return TRUE when both values were taken; FALSE, changing nothing, for values outside those ranges.
ZIVOZAZOR_API BOOL qvlog_set_rotation_policy(int maxSize, int historyDepth);

/// Reopens the log file by its name, for rotation done by another program (logrotate renames the file
/// and has the program reopen it). Records written before the call are in the old file, later ones in the
/// new; none is lost. When the name cannot be opened the log goes on in the old file and FALSE comes back;
/// FALSE also in event-log mode and while the log is closed. Safe from any thread, but not from a signal
/// handler: it takes the writer's lock (a signal arriving while the interrupted thread writes a record
/// would wait for ever) and opens a file. The handler should only set a flag:
/// \code
///   static volatile sig_atomic_t reopen;           // SIGHUP handler: reopen = 1;
///   ... in the program's loop: if (reopen) { reopen = 0; qvlog_reopen(); }
/// \endcode
/// \return TRUE when the file was opened again by its name; FALSE as above.
ZIVOZAZOR_API BOOL qvlog_reopen();

}  // extern "C"
///@}

#endif  // ZIVOZAZOR_LOG_H
