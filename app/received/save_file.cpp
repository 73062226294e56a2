/*
 * Saves a file in one of two ways, chosen by what stands at the path. A regular file or a name not
 * yet taken goes through a temporary file that is renamed over the target; anything else but a
 * folder is opened and written in place. Both ways hand the caller's produce a sink that ends in
 * WriteAll, so the contents pass through part by part. A failed system call travels up as
 * CallFailed to Save, which turns it into an Exception with ReasonFor's text, while whatever
 * produce throws passes on unchanged.
 */
#include "received/save_file.h"

#include <fcntl.h>
#include <platform/vcl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace save_file {
namespace {

// A failed system call, with its errno; turned into the user's text at the top.
struct CallFailed {
  int error;
};

// Reads errno, so it must directly follow the call it judges: another call in between could
// overwrite the code.
void Check(bool ok) {
  if (!ok) throw CallFailed{errno};
}

// write() may take less than it is given: if it takes 4 of 10 bytes, the next round offers the
// remaining 6 from data + 4.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    Check(n > 0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The mode a new file gets: rw for everyone the process's umask lets through.
mode_t NewFileMode() {
  // umask() tells the mask only by changing it for the whole process, which would touch files
  // other threads create meanwhile. A mask of 0022, read as octal, gives 0666 & ~0022 = 0644.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 0644;
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative number is
// allowed and not closed, so a failed open can be stored first and checked after.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Close() {
    const int fd = fd_;
    // Given up before the check can throw, or the destructor would close the number again, when it
    // may already belong to another file.
    fd_ = -1;
    Check(::close(fd) == 0 || errno == EINTR);
  }

 private:
  int fd_;
};

void WriteDirectly(const std::string& path, const std::function<void(const Sink&)>& produce) {
  // Opened without waiting (a FIFO nobody reads, a tty waiting for its carrier would hold the
  // window for ever), then written the ordinary way.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // A FIFO without a reader fails here with ENXIO, for which ReasonFor has its own text.
  Check(fd.Get() >= 0);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  Check(flags >= 0 && ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0);
  produce([&](const char* data, std::size_t size) { WriteAll(fd.Get(), data, size); });
  fd.Close();
}

void WriteAndReplace(const std::string& target, const struct stat* existing,
                     const std::function<void(const Sink&)>& produce) {
  // Made in the target's folder because rename() cannot cross file systems. mkostemp puts the real
  // name into this string, which the later calls use.
  std::string temporary = target + ".XXXXXX";
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  Check(fd.Get() >= 0);
  try {
    // mkostemp creates the file for its owner only. The mask 07777 drops the file type: 0100640
    // becomes 0640.
    Check(::fchmod(fd.Get(), existing ? existing->st_mode & 07777 : NewFileMode()) == 0);
    produce([&](const char* data, std::size_t size) { WriteAll(fd.Get(), data, size); });
    // The contents must reach the disk, and the close must succeed, before the rename: otherwise a
    // crash or a late write error could leave the target's name on an incomplete file.
    Check(::fsync(fd.Get()) == 0);
    fd.Close();
    Check(::rename(temporary.c_str(), target.c_str()) == 0);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

QString ReasonFor(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("a pasta não existe");
    case ENOTDIR:
      return QStringLiteral("uma parte do caminho não é uma pasta");
    case EACCES:
    case EPERM:
      return QStringLiteral("sem permissão para gravar ali");
    case EROFS:
      return QStringLiteral("o disco só permite leitura");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("não há espaço no disco");
    case EISDIR:
      return QStringLiteral("é uma pasta");
    case ENAMETOOLONG:
      return QStringLiteral("o nome é longo demais");
    case EIO:
      return QStringLiteral("erro de entrada e saída no disco");
    case ENXIO:
      return QStringLiteral("nenhum programa está lendo desse destino");
    default:
      return QStringLiteral("erro %1 do sistema (%2)")
          .arg(error)
          .arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}

void Save(const QString& path, const std::function<void(const Sink&)>& produce) {
  try {
    std::string target = QFile::encodeName(path).toStdString();
    // Without this an empty path would pass for a new file, and its temporary would be made in the
    // working folder.
    if (target.empty()) throw CallFailed{ENOENT};
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw CallFailed{EISDIR};
    // Renaming over a device or FIFO would put a regular file in its place.
    if (exists && !S_ISREG(st.st_mode)) return WriteDirectly(target, produce);
    // A link is followed: the file it names is replaced, not the link.
    if (exists) {
      char resolved[PATH_MAX];
      if (::realpath(target.c_str(), resolved)) target = resolved;
    }
    WriteAndReplace(target, exists ? &st : nullptr, produce);
  } catch (const CallFailed& failed) {
    throw Exception(QStringLiteral("Não foi possível salvar \"%1\": %2")
                        .arg(path, ReasonFor(failed.error))
                        .toStdString());
  }
}

}  // namespace save_file
