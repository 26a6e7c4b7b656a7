// Store files for trusted-application tests (header only; link qiva_ta): count the steps of
// every commit, fail the steps a test asks for, and remember the mode each temporary file had
// when it was renamed.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tee/ta/store_files.h"

namespace qiva::testing {

struct Store_probe {
    int writes = 0;
    int renames = 0;
    int directory_syncs = 0;
    bool fail_writes = false;
    bool fail_directory_syncs = false;
    std::vector<mode_t> renamed_modes;
};

class Probing_store_files final : public tee::ta::Forwarding_store_files {
public:
    explicit Probing_store_files(std::shared_ptr<Store_probe> probe)
        : Forwarding_store_files(tee::ta::make_posix_store_files()), probe_(std::move(probe)) {}

    bool write_synced(const std::string& path, const std::vector<std::uint8_t>& bytes) override {
        ++probe_->writes;
        return !probe_->fail_writes && Forwarding_store_files::write_synced(path, bytes);
    }
    bool rename(const std::string& from, const std::string& to) override {
        ++probe_->renames;
        struct stat info {};
        if (::stat(from.c_str(), &info) == 0) {
            probe_->renamed_modes.push_back(info.st_mode & 07777);
        }
        return Forwarding_store_files::rename(from, to);
    }
    bool sync_directory(const std::string& directory) override {
        ++probe_->directory_syncs;
        return !probe_->fail_directory_syncs && Forwarding_store_files::sync_directory(directory);
    }

private:
    std::shared_ptr<Store_probe> probe_;
};

inline std::unique_ptr<tee::ta::Store_files> probing_files(std::shared_ptr<Store_probe> probe) {
    return std::make_unique<Probing_store_files>(std::move(probe));
}

}  // namespace qiva::testing
