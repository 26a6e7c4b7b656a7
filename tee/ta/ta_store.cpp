/*
 * Turns a Ta_state into a checksummed file image and back, and manages the one store file in a
 * locked private directory. encode_store_file puts a header in front of the bytes from
 * encode_content, and decode_store_file checks that header's length and SHA-256 before
 * decode_content parses anything. The Ta_store constructor locks the directory; load reads and
 * decodes the file and remembers its bytes in last_file_; save writes a temporary file and renames
 * it over the store. save skips the write when the new image equals last_file_, and job keys are
 * never encoded, so states that differ only in them give the same bytes.
 */
#include "tee/ta/ta_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tee/byte_codec.h"
#include "tee/ta/crypto_profile.h"
#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {
namespace {

constexpr char kMagic[8] = {'Q', 'I', 'V', 'A', 'T', 'A', 'S', 'T'};
constexpr std::uint32_t kFormatVersion = 1;
// 8 magic bytes, version u32, content length u32 and a 32-byte SHA-256 make 48 bytes before the
// content.
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 4 + crypto::kSha256Size;
// Far above any real content (33 keys with a few elements each); bounds reading a stray file.
constexpr std::size_t kMaxFileSize = 16u * 1024u * 1024u;
// A larger persistent block size in the file makes the content count as malformed.
constexpr std::size_t kMaxPersistentBlock = 4096;

std::string errno_text() {
    return std::strerror(errno);
}

// Every decode problem ends here, so a bad file is refused by exception and never replaced by an
// empty store.
[[noreturn]] void damaged(const std::string& path, std::string_view reason) {
    throw Store_error("TA store '" + path + "' is damaged (" + std::string(reason) +
                      "); refusing to use it");
}

// Writes the status counter, key count, key records, status count, status records and a presence
// byte with the optional block; decode_content reads them in the same order. Maps iterate in id
// order, so equal states give equal bytes, which the skip in save relies on.
void encode_content(Byte_writer& out, const Ta_state& state) {
    out.u32(state.key_status_counter);
    const std::size_t count_offset = out.size();
    // Placeholder, because job keys are skipped and the real count is known only after the loop.
    out.u32(0);
    std::uint32_t key_count = 0;
    for (const auto& [key_id, object] : state.keys) {
        if (is_job_key(key_id)) {
            continue;
        }
        ++key_count;
        out.u32(key_id);
        out.u8(object.valid ? 1 : 0);
        out.u32(static_cast<std::uint32_t>(object.elements.size()));
        for (const auto& [element_id, contents] : object.elements) {
            out.u32(element_id);
            out.u32(static_cast<std::uint32_t>(contents.size()));
            out.raw(contents);
        }
    }
    out.patch_u32(count_offset, key_count);
    out.u32(static_cast<std::uint32_t>(state.key_status.size()));
    for (const auto& [type_id, markers] : state.key_status) {
        out.u16(type_id);
        out.u8(markers.before);
        out.u8(markers.after);
    }
    out.u8(state.persistent_block ? 1 : 0);
    if (state.persistent_block) {
        out.u32(static_cast<std::uint32_t>(state.persistent_block->size()));
        out.raw(*state.persistent_block);
    }
}

// Indexing state.keys means a key id repeated in the file merges its elements into the earlier
// object and overwrites its valid flag.
bool decode_key(Byte_reader& in, Ta_state& state) {
    std::uint32_t key_id = 0;
    std::uint8_t valid = 0;
    std::uint32_t element_count = 0;
    // Each element needs at least 8 bytes (id and size), so a count above remaining/8 cannot fit
    // and is rejected before looping; with 80 bytes left, at most 10 elements pass.
    if (!in.u32(key_id) || !in.u8(valid) || valid > 1 || !in.u32(element_count) ||
        element_count > in.remaining() / 8) {
        return false;
    }
    Key_object& object = state.keys[key_id];
    object.valid = valid == 1;
    for (std::uint32_t i = 0; i < element_count; ++i) {
        std::uint32_t element_id = 0;
        std::uint32_t size = 0;
        Bytes contents;
        // A size above kMaterialMax is refused before raw reads anything.
        if (!in.u32(element_id) || !in.u32(size) || size > element::kMaterialMax ||
            !in.raw(size, contents)) {
            return false;
        }
        object.elements[element_id] = std::move(contents);
    }
    return true;
}

bool decode_content(Byte_reader& in, Ta_state& state) {
    std::uint32_t key_count = 0;
    // Each key record takes at least 9 bytes (id 4, valid 1, element count 4), which bounds
    // key_count the same way.
    if (!in.u32(state.key_status_counter) || !in.u32(key_count) || key_count > in.remaining() / 9) {
        return false;
    }
    for (std::uint32_t i = 0; i < key_count; ++i) {
        if (!decode_key(in, state)) {
            return false;
        }
    }
    std::uint32_t status_count = 0;
    // Each status record is exactly 4 bytes: a u16 type id and two marker bytes.
    if (!in.u32(status_count) || status_count > in.remaining() / 4) {
        return false;
    }
    for (std::uint32_t i = 0; i < status_count; ++i) {
        std::uint16_t type_id = 0;
        Key_status_markers markers;
        if (!in.u16(type_id) || !in.u8(markers.before) || !in.u8(markers.after)) {
            return false;
        }
        // A repeated type id keeps the last markers read.
        state.key_status[type_id] = markers;
    }
    std::uint8_t has_block = 0;
    if (!in.u8(has_block) || has_block > 1) {
        return false;
    }
    if (has_block == 1) {
        std::uint32_t size = 0;
        Bytes block;
        if (!in.u32(size) || size > kMaxPersistentBlock || !in.raw(size, block)) {
            return false;
        }
        state.persistent_block = std::move(block);
    }
    // The result is what in.done() reports once the optional block has been read.
    return in.done();
}

// Parent prefixes are found by searching for slashes from index 1, so a leading slash yields no
// empty prefix. For "/var/lib/qiva", the loop creates "/var" and "/var/lib", and the directory
// itself is created below. EEXIST is accepted at every step.
void make_private_directory(const std::string& directory) {
    // Parents are created as needed; only the store directory itself must be private.
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        const std::string parent = directory.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            throw Store_error("cannot create '" + parent + "': " + errno_text());
        }
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Store_error("cannot create TA store directory '" + directory + "': " + errno_text());
    }
    struct stat info {};
    // EEXIST also covers a plain file with that name, and stat follows symlinks, so this check is
    // what catches a path that is not a directory.
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Store_error("TA store path '" + directory + "' is not a directory");
    }
    // chmod runs only when the permission bits differ, and it sets them to exactly 0700.
    if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
        throw Store_error("cannot make TA store directory '" + directory +
                          "' private: " + errno_text());
    }
}

// A store file written by an older host, or copied in by hand, may be readable by others.
void make_private_file(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symlink, so a symlink at the store path fails S_ISREG and its target
    // is not chmod'ed.
    if (::lstat(path.c_str(), &info) != 0) {
        return;  // not there yet
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600 &&
        ::chmod(path.c_str(), 0600) != 0) {
        throw Store_error("cannot make TA store file '" + path + "' private: " + errno_text());
    }
}

}  // namespace

Bytes encode_store_file(const Ta_state& state) {
    Byte_writer content;
    encode_content(content, state);
    const Bytes digest = crypto::sha256(content.bytes());
    Byte_writer out;
    out.raw(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
    out.u32(kFormatVersion);
    out.u32(static_cast<std::uint32_t>(content.size()));
    out.raw(digest);
    out.raw(content.bytes());
    return std::move(out.bytes());
}

Ta_state decode_store_file(const Bytes& file, const std::string& path) {
    if (file.size() < kHeaderSize) {
        damaged(path, "shorter than its header");
    }
    if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        damaged(path, "not a TA store file");
    }
    // The header reader spans exactly the 40 bytes after the magic. The size check above
    // guarantees they are present, so its reads are not checked.
    Byte_reader header(file.data() + sizeof kMagic, kHeaderSize - sizeof kMagic);
    std::uint32_t version = 0;
    std::uint32_t content_size = 0;
    Bytes digest;
    header.u32(version);
    header.u32(content_size);
    header.raw(crypto::kSha256Size, digest);
    if (version != kFormatVersion) {
        damaged(path, "unsupported format version " + std::to_string(version));
    }
    // Exact equality makes both a truncated file and one with trailing bytes fail here.
    if (content_size != file.size() - kHeaderSize) {
        damaged(path, "length mismatch");
    }
    const std::uint8_t* content = file.data() + kHeaderSize;
    // The digest is checked before parsing, so decode_content only parses content whose digest
    // matches.
    if (crypto::sha256(content, content_size) != digest) {
        damaged(path, "checksum mismatch");
    }
    Ta_state state;
    Byte_reader in(content, content_size);
    if (!decode_content(in, state)) {
        damaged(path, "malformed content");
    }
    // A store written before job keys stayed in memory may still hold some.
    for (const std::uint32_t key_id : key::kFixedKeyIds) {
        state.keys.erase(key_id);
    }
    // Job keys held in the file are erased first, and complete_state then adds whatever the loaded
    // state lacks.
    complete_state(state);
    return state;
}

// The directory is made private before the lock file is created in it. The temporary file is
// removed only once the lock is held, so one instance cannot delete another instance's
// half-written save.
Ta_store::Ta_store(std::string directory, std::unique_ptr<Store_files> files)
    : directory_(std::move(directory)),
      file_path_(directory_ + "/" + kFileName),
      temp_path_(file_path_ + kTempSuffix),
      files_(std::move(files)) {
    if (directory_.empty()) {
        throw Store_error("TA store directory is empty");
    }
    make_private_directory(directory_);
    const std::string lock_path = directory_ + "/" + kLockFileName;
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
        throw Store_error("cannot open '" + lock_path + "': " + errno_text());
    }
    // LOCK_NB makes a second instance fail at once instead of waiting, and the lock lasts while
    // lock_fd_ is open. A throwing constructor runs no destructor, so each failure path here
    // closes lock_fd_ itself.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd_);
        throw Store_error("TA store '" + directory_ + "' is in use by another trusted application");
    }
    // O_CREAT's 0600 applies only when the file is created, so fchmod also tightens a lock file
    // that already existed with wider bits.
    if (::fchmod(lock_fd_, 0600) != 0) {
        ::close(lock_fd_);
        throw Store_error("cannot make '" + lock_path + "' private: " + errno_text());
    }
    try {
        make_private_file(file_path_);
    } catch (const Store_error&) {
        ::close(lock_fd_);
        throw;
    }
    // A temporary file is what a crash during a save leaves; the store file is still whole.
    files_->remove(temp_path_);
}

Ta_store::~Ta_store() {
    ::close(lock_fd_);
}

std::optional<Ta_state> Ta_store::load() {
    // A missing file means no store yet; any other open failure throws.
    const int fd = ::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        return std::nullopt;
    }
    if (fd < 0) {
        throw Store_error("cannot read TA store '" + file_path_ + "': " + errno_text());
    }
    Bytes file;
    std::uint8_t chunk[8192];
    ssize_t got = 0;
    // A read of 0 bytes ends the loop, and EINTR retries. The size check runs before each append,
    // so no more than kMaxFileSize bytes are ever held.
    while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || file.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
            ::close(fd);
            damaged(file_path_, got < 0 ? "read failed: " + errno_text() : "too large");
        }
        file.insert(file.end(), chunk, chunk + got);
    }
    ::close(fd);
    // last_file_ is set only after a successful decode, so a damaged file never becomes the image
    // that save compares against.
    Ta_state state = decode_store_file(file, file_path_);
    last_file_ = std::move(file);
    return state;
}

Save_outcome Ta_store::save(const Ta_state& state) {
    Bytes file = encode_store_file(state);
    // last_file_ is empty until a load or a write succeeds, so the first save of a new store
    // always writes.
    if (last_file_ && *last_file_ == file) {
        return Save_outcome::committed;  // a change of job keys only: nothing to write
    }
    // A failed rename has replaced nothing, and removing the temporary file on either failure
    // leaves the old store file alone.
    if (!files_->write_synced(temp_path_, file) || !files_->rename(temp_path_, file_path_)) {
        files_->remove(temp_path_);
        return Save_outcome::failed;
    }
    // From here on the new file is the store: a restart loads it whatever happens next, so
    // the state counts as committed. The directory sync only makes the rename survive a power
    // loss; the next commit syncs the directory again.
    last_file_ = std::move(file);
    // The second sync runs only when the first returns false, so the sync is tried at most twice.
    if (files_->sync_directory(directory_) || files_->sync_directory(directory_)) {
        return Save_outcome::committed;
    }
    return Save_outcome::committed_unsynced;
}

}  // namespace qiva::tee::ta
