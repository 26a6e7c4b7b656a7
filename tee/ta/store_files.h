// The file-system calls the trusted application's store makes to commit a state, one call per
// step. The store reaches the disk only through this seam, so a test can fail any step, and the
// host's test hook can stop the process between two of them.
#ifndef QIVA_TEE_TA_STORE_FILES_H
#define QIVA_TEE_TA_STORE_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qiva::tee::ta {

class Store_files {
public:
    virtual ~Store_files() = default;

    /// Creates `path` afresh with mode 0600 whatever the umask (a file left there is removed
    /// first), writes `bytes`, syncs them to disk and closes it. False on any failure.
    virtual bool write_synced(const std::string& path, const std::vector<std::uint8_t>& bytes) = 0;

    /// rename(2): replaces `to` with `from` in one step.
    virtual bool rename(const std::string& from, const std::string& to) = 0;

    /// Syncs the directory itself, which makes a rename in it durable.
    virtual bool sync_directory(const std::string& directory) = 0;

    /// Removes `path` if it exists.
    virtual void remove(const std::string& path) = 0;
};

/// The real file system.
std::unique_ptr<Store_files> make_posix_store_files();

/// Forwards every call to another Store_files; a base for test doubles that change one step.
class Forwarding_store_files : public Store_files {
public:
    explicit Forwarding_store_files(std::unique_ptr<Store_files> inner)
        : inner_(std::move(inner)) {}

    bool write_synced(const std::string& path, const std::vector<std::uint8_t>& bytes) override {
        return inner_->write_synced(path, bytes);
    }
    bool rename(const std::string& from, const std::string& to) override {
        return inner_->rename(from, to);
    }
    bool sync_directory(const std::string& directory) override {
        return inner_->sync_directory(directory);
    }
    void remove(const std::string& path) override { inner_->remove(path); }

private:
    std::unique_ptr<Store_files> inner_;
};

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_STORE_FILES_H
