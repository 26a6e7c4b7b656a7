/*
 * POSIX-level file helpers. read_binary_file reads byte by byte under a size cap.
 * write_file_atomically writes a mkstemp file, fsyncs it and renames it over the target, with
 * write_all pushing every byte through short writes and interrupts.
 */
#include "tools/qiva-dlc/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/qiva-dlc/dlc_error.h"

namespace qiva::dlc {
namespace {

// An EINTR is retried. A write that returns zero counts as a failure, so the loop cannot spin
// without progress.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> read_binary_file(const std::string& path, const std::string& what,
                                           std::size_t max_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
        throw Dlc_error("cannot read " + what + " '" + path + "'");
    }
    std::vector<std::uint8_t> bytes;
    char c = 0;
    // Reading stops once one byte more than max_size is held. With max_size 4 and a 10-byte file,
    // 5 bytes are read and the size check below throws.
    while (bytes.size() <= max_size && in.get(c)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    if (in.bad()) {
        throw Dlc_error("cannot read " + what + " '" + path + "'");
    }
    if (bytes.size() > max_size) {
        throw Dlc_error(what + " '" + path + "' is larger than " + std::to_string(max_size) +
                        " bytes");
    }
    return bytes;
}

void write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw Dlc_error("cannot write '" + path + "': " + std::strerror(errno));
    }
    const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close can change it. When writing and closing both succeeded, the
    // rename's errno is reported instead. The temporary file is unlinked on every failure after it
    // was created.
    const int saved_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = ok && closed ? errno : saved_errno;
        ::unlink(temp.c_str());
        throw Dlc_error("cannot write '" + path + "': " + std::strerror(error));
    }
}

}  // namespace qiva::dlc
