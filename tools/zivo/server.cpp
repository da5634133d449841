// The server of zivo serve: an accept loop that keeps to its limits and a thread per connection that
// answers requests. Every wait is short and checks the stop flag, every send has a stall limit, and on stop
// every connection is shut down, so the server ends within a second whatever its peers do.
#include "server.h"

#include <zivozazor/core.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "vade_link.h"

namespace zivo {

namespace {

using Clock = std::chrono::steady_clock;

const int kProtocolVersion = 2;
// The file chunk of CMD_FILE_DATA, as the library's own file sender makes them.
const DWORD kFileChunk = 32768;

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// 1 when fd is readable (or closed, or failed: the receive says which), 0 when nothing came in waitMs.
int WaitReadable(int fd, DWORD waitMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(waitMs));
  return ready < 0 && errno != EINTR ? 1 : (ready > 0 ? 1 : 0);
}

bool IsPlainName(const char *name) {
  return name[0] != 0 && name[0] != '.' && std::strchr(name, '/') == nullptr;
}

// A connection as the accept loop keeps it: the loop shuts fd down on stop, so fd is given up (set to -1
// under lock) before the connection's thread closes it, and a later connection's descriptor of the same
// number is never touched.
struct Connection {
  std::thread thread;
  std::atomic<bool> ended{false};
  std::mutex lock;
  int fd = -1;

  void GiveUpDescriptor() {
    std::lock_guard<std::mutex> hold(lock);
    fd = -1;
  }
  void ShutDown() {
    std::lock_guard<std::mutex> hold(lock);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
};

class Session {
 public:
  Session(int fd, int folderFd, const ServerLimits &limits, const std::atomic<bool> *stop)
      : link_(fd), folderFd_(folderFd), limits_(limits), stop_(stop) {
    link_.LimitSends(limits.stallTimeoutMs, stop);
  }

  void Run() {
    if (!WaitForFirstBytes()) return;
    ReceiveState state;
    if (!state.made()) return;  // no memory for this peer now: it may come back
    RecvVADEMessage(link_.fd(), nullptr, state.buffer.get(), 0, nullptr, nullptr, 0);
    while (!stop_->load()) {
      int result = Receive(state);
      if (result == 0 || result == -1) return;
      if (result < 16) continue;  // oversized or undecryptable, read and dropped: the stream is still in step
      if (!Answer(state.wire())) return;
    }
  }

 private:
  bool WaitForFirstBytes() {
    while (!stop_->load()) {
      if (WaitReadable(link_.fd(), kStopCheckMs)) return true;
    }
    return false;
  }

  // The receiver's result for the next whole message; -1 also when the message's time ran out or the
  // server stops. The receiver is asked not to wait, and the waiting is done here, so that a peer sending
  // a byte now and then cannot keep it inside one call past the message's deadline.
  int Receive(ReceiveState &state) {
    bool started = false;
    Clock::time_point firstByte;
    for (;;) {
      DAZO_ENCRYPTION_CONTEXT *context = link_.context();
      int result = RecvVADEMessage(link_.fd(), state.wire(), state.buffer.get(), kMaxMessage, &context,
                                   state.scratch.get(), 0);
      if (result != 3) return result;
      if (stop_->load()) return -1;
      DWORD wait = kStopCheckMs;
      if (state.inMessage()) {
        if (!started) firstByte = Clock::now();
        started = true;
        long left = static_cast<long>(limits_.messageTimeoutMs) - MsSince(firstByte);
        if (left <= 0) return -1;
        if (left < static_cast<long>(wait)) wait = static_cast<DWORD>(left);
      } else {
        started = false;
      }
      WaitReadable(link_.fd(), wait);
    }
  }

  // false when the connection is to end (a send failed or stalled).
  bool Answer(DAZO_MESSAGE *wire) {
    WORD flags = ntohs(wire->flags);
    if ((flags & MSG_FLAG_CONTROL) && ntohs(wire->code) == CMD_GET_VADE_CAPS) return AnswerProbe();
    if (flags & MSG_FLAG_BINARY) return true;
    DAZOMessage request(wire, kProtocolVersion);
    switch (request.GetCode()) {
      case CMD_REQUEST_SESSION_KEY:
        return AnswerKeyRequest(request);
      case CMD_GET_ROUTING_TABLE:
        return SendTable(request);
      case CMD_GET_SERVER_FILE:
        return SendFile(request);
      default: {
        // The echo: every variable back, under the reply code and the same id.
        DAZOMessage echo(&request);
        echo.SetCode(CMD_REQUEST_COMPLETED);
        return link_.Send(echo);
      }
    }
  }

  bool AnswerProbe() {
    DAZO_MESSAGE caps;
    caps.code = htons(CMD_VADE_CAPS);
    caps.flags = htons(MSG_FLAG_CONTROL);
    caps.size = htonl(sizeof(caps));
    caps.id = 0;
    caps.count = htonl(static_cast<DWORD>(kProtocolVersion) << 24);
    return link_.Write(&caps, sizeof(caps));  // always in clear: a probe may come after the key exchange
  }

  bool AnswerKeyRequest(DAZOMessage &request) {
    DAZO_ENCRYPTION_CONTEXT *context = nullptr;
    DAZOMessage *response = nullptr;
    DWORD rc = SetupEncryptionContext(&request, &context, &response, nullptr, kProtocolVersion);
    bool sent = true;
    if (response != nullptr) {
      response->SetId(request.GetId());
      sent = link_.Send(*response);  // the answer itself travels in clear: the peer has no key yet
      delete response;
    }
    if (rc == RC_SUCCESS) link_.SetContext(context);
    return sent;
  }

  bool Complete(DWORD id, DWORD resultCode) {
    DAZOMessage answer;
    answer.SetCode(CMD_REQUEST_COMPLETED);
    answer.SetId(id);
    answer.SetVariable(VID_RESULT_CODE, resultCode);
    return link_.Send(answer);
  }

  // The demo table, rows computed and written into each slice as it goes out, so that memory holds one
  // slice whatever the row count.
  bool SendTable(DAZOMessage &request) {
    INT64 rows = static_cast<LONG>(request.GetVariableLong(VID_DEMO_ROWS));
    if (rows < 0 || rows > limits_.maxTableRows) return Complete(request.GetId(), kResultRefused);
    INT64 offset = 0;
    do {
      if (stop_->load()) return false;
      DAZOMessage slice;
      slice.SetCode(CMD_TABLE_DATA);
      slice.SetId(request.GetId());
      offset = FillDemoSlice(slice, rows, offset);
      if (!link_.Send(slice)) return false;
    } while (offset < rows);
    return true;
  }

  static INT64 FillDemoSlice(DAZOMessage &slice, INT64 rows, INT64 offset) {
    static const char *const kColumns[] = {"row", "square", "text"};
    const DWORD columns = sizeof(kColumns) / sizeof(kColumns[0]);
    slice.SetVariable(VID_TITLE, "demo");
    if (offset == 0) {
      slice.SetVariable(VID_TOTAL_ROWS, static_cast<DWORD>(rows));
      slice.SetVariable(VID_TOTAL_COLUMNS, columns);
      for (DWORD c = 0; c < columns; c++) {
        slice.SetVariable(VID_COLUMN_DEF_BASE + 10 * c, kColumns[c]);
        slice.SetVariable(VID_COLUMN_DEF_BASE + 10 * c + 1, static_cast<DWORD>(0));
      }
    }
    INT64 end = std::min<INT64>(rows, offset + kRowsPerSlice);
    DWORD cell = VID_CELL_BASE;
    for (INT64 r = offset; r < end; r++) {
      char text[32];
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(r));
      slice.SetVariable(cell++, text);
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(r * r));
      slice.SetVariable(cell++, text);
      std::snprintf(text, sizeof(text), "row %lld", static_cast<long long>(r));
      slice.SetVariable(cell++, text);
    }
    slice.SetVariable(VID_FIRST_ROW_INDEX, static_cast<DWORD>(offset));
    slice.SetVariable(VID_ROWS_IN_MESSAGE, static_cast<DWORD>(end - offset));
    if (end == rows) slice.SetEndOfSequence();
    return end;
  }

  // A regular file directly inside the folder, opened relative to it: no link is followed, and a FIFO or
  // device is never waited on (O_NONBLOCK) but refused once fstat shows what it is. -1 for anything else.
  int OpenServedFile(const char *name) const {
    if (folderFd_ < 0 || !IsPlainName(name)) return -1;
    int fd = openat(folderFd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat about;
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  bool SendFile(DAZOMessage &request) {
    char name[256];
    request.GetVariableStr(VID_DEMO_FILE, name, sizeof(name));
    int fd = OpenServedFile(name);
    bool sent = Complete(request.GetId(), fd < 0 ? kResultMissing : 0);
    if (fd < 0) return sent;
    if (sent) sent = SendChunks(fd, request.GetId());
    close(fd);
    return sent;
  }

  // The file as CMD_FILE_DATA messages, the last one (possibly empty) flagged as the end; one
  // CMD_ABORT_FILE_TRANSFER when it cannot be read.
  bool SendChunks(int fd, DWORD id) {
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[sizeof(DAZO_MESSAGE) + kFileChunk + 8]);
    if (!block) return false;
    DAZO_MESSAGE *chunk = reinterpret_cast<DAZO_MESSAGE *>(block.get());
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[kFileChunk]);
    if (!data) return false;
    for (;;) {
      if (stop_->load()) return false;
      ssize_t got = ReadUpTo(fd, data.get(), kFileChunk);
      if (got < 0) {
        CreateRawVADEMessage(CMD_ABORT_FILE_TRANSFER, id, 0, 0, nullptr, chunk);
        link_.SendWire(chunk);
        return false;
      }
      bool last = got < static_cast<ssize_t>(kFileChunk);
      CreateRawVADEMessage(CMD_FILE_DATA, id, last ? MSG_FLAG_END_OF_FILE : 0, static_cast<DWORD>(got), data.get(),
                           chunk);
      if (!link_.SendWire(chunk)) return false;
      if (last) return true;
    }
  }

  // A full chunk unless the file ends first; -1 on a read error.
  static ssize_t ReadUpTo(int fd, BYTE *data, size_t size) {
    size_t got = 0;
    while (got < size) {
      ssize_t n = read(fd, data + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  Link link_;
  int folderFd_;
  const ServerLimits &limits_;
  const std::atomic<bool> *stop_;
};

void JoinEnded(std::list<Connection> *connections) {
  for (auto it = connections->begin(); it != connections->end();) {
    if (it->ended.load()) {
      it->thread.join();
      it = connections->erase(it);
    } else {
      ++it;
    }
  }
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Sleeps up to ms, in steps short enough to notice the stop flag.
void Pause(DWORD ms, const std::atomic<bool> *stop) {
  for (DWORD slept = 0; slept < ms && !stop->load(); slept += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The connection's thread; false when no thread could be made (the descriptor is then closed).
bool Start(std::list<Connection> *connections, int fd, int folderFd, const ServerLimits &limits,
           const std::atomic<bool> *stop) {
  connections->emplace_back();
  Connection &connection = connections->back();  // list elements stay where they are
  connection.fd = fd;
  try {
    connection.thread = std::thread([&connection, fd, folderFd, &limits, stop] {
      {
        Session session(fd, folderFd, limits, stop);
        session.Run();
        connection.GiveUpDescriptor();
      }  // the session's link closes the descriptor here
      connection.ended = true;
    });
    return true;
  } catch (const std::system_error &) {
    connections->pop_back();
    close(fd);
    return false;
  }
}

class Listener {
 public:
  Listener(int fd, const ServerLimits &limits, const std::atomic<bool> *stop)
      : fd_(fd), limits_(limits), stop_(stop) {}

  // The next connection to serve, or -1 after a pause, a refusal or the stop.
  int Next(size_t served) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(kStopCheckMs)) <= 0) return -1;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (OutOfDescriptors(errno)) BackOff(errno);
      return -1;
    }
    short_ = false;
    if (served >= static_cast<size_t>(limits_.maxConnections)) {
      close(fd);  // refused at once: the peer sees the connection end rather than wait for nothing
      return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
  }

 private:
  // Said once for each time the process runs short, not at every accept that fails.
  void BackOff(int error) {
    if (!short_) {
      std::fprintf(stderr, "zivo: serve: cannot accept a connection (%s); pausing %u ms between tries until one "
                   "is accepted\n", std::strerror(error), static_cast<unsigned>(kAcceptBackoffMs));
      short_ = true;
    }
    Pause(kAcceptBackoffMs, stop_);
  }

  int fd_;
  const ServerLimits &limits_;
  const std::atomic<bool> *stop_;
  bool short_ = false;
};

}  // namespace

void RunServer(int listenFd, const char *fileDir, const ServerLimits &limits, const std::atomic<bool> *stop) {
  int folderFd = fileDir != nullptr ? open(fileDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  std::list<Connection> connections;
  Listener listener(listenFd, limits, stop);
  while (!stop->load()) {
    JoinEnded(&connections);
    int fd = listener.Next(connections.size());
    if (fd >= 0) Start(&connections, fd, folderFd, limits, stop);
  }
  for (Connection &connection : connections) connection.ShutDown();
  for (Connection &connection : connections) connection.thread.join();
  if (folderFd >= 0) close(folderFd);
}

int ListenLoopback(unsigned short port, unsigned short *bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 512) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  if (bound != nullptr) *bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace zivo
