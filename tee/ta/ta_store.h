// The trusted application's store: one file in a private directory (0700, files 0600), replaced
// atomically on every commit and checked on load, so that a crash leaves either the old or the
// new state and a damaged file is refused rather than silently replaced by an empty store.
//
// File layout (little-endian): magic "QIVATAST" (8), format version u32, content length u32,
// SHA-256 of the content (32), content (see ta_store_codec.h).
#ifndef QIVA_TEE_TA_TA_STORE_H
#define QIVA_TEE_TA_TA_STORE_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tee/ta/store_files.h"
#include "tee/ta/ta_state.h"

namespace qiva::tee::ta {

class Store_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Save_outcome {
    failed,     ///< nothing was replaced: the previous file is still the store
    committed,  ///< the new state is the store file, and durable
    /// The new state is the store file and every reader sees it, but the directory could not
    /// be synced, so a power loss before the next commit may still bring back the old one.
    committed_unsynced,
};

class Ta_store {
public:
    static constexpr const char* kFileName = "ta-store.bin";
    static constexpr const char* kLockFileName = "ta-store.lock";
    static constexpr const char* kTempSuffix = ".tmp";

    /// Creates the directory (0700) when missing, tightens it to 0700 and its files to 0600
    /// otherwise, and locks it against a second trusted application. Throws Store_error.
    explicit Ta_store(std::string directory,
                      std::unique_ptr<Store_files> files = make_posix_store_files());
    ~Ta_store();
    Ta_store(const Ta_store&) = delete;
    Ta_store& operator=(const Ta_store&) = delete;

    /// The stored state, or nothing when the directory holds no store yet.
    /// Throws Store_error when the file cannot be read or is damaged.
    std::optional<Ta_state> load();

    /// Replaces the stored state: temporary file written and synced, renamed over the store
    /// file, directory synced. The rename is the commit point; a failed directory sync after it
    /// is tried once more and otherwise reported as committed_unsynced. A state whose file
    /// would be the same as the last one loaded or written (job keys are not stored) is not
    /// written again.
    Save_outcome save(const Ta_state& state);

    const std::string& file_path() const noexcept { return file_path_; }

private:
    std::string directory_;
    std::string file_path_;
    std::string temp_path_;
    std::unique_ptr<Store_files> files_;
    std::optional<Bytes> last_file_;  // the file as it is on disk
    int lock_fd_ = -1;
};

/// The file image of a state and its inverse (the inverse throws Store_error naming the
/// problem); exposed for tests that damage a store on purpose.
Bytes encode_store_file(const Ta_state& state);
Ta_state decode_store_file(const Bytes& file, const std::string& path);

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_TA_STORE_H
