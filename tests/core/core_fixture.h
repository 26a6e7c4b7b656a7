// Fixture of the core tests: a fresh simulated trusted application per test behind a scripted
// backend, the core brought back to its start-of-process state, and helpers that build
// containers the way the container tool does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/dlc_format.h"
#include "core/qiva_api.h"
#include "tests/core/scripted_backend.h"
#include "tests/support/store_probe.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::core::testing {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    std::uint32_t id;
    std::uint8_t status;
    bool operator==(const Event& other) const { return id == other.id && status == other.status; }
};

inline void PrintTo(const Event& event, std::ostream* out) {
    *out << "(" << event.id << ", " << static_cast<int>(event.status) << ")";
}

constexpr char kVin[] = "WDB12345678901234";

// Storage of the simulated trusted application. It syncs every change to disk; on a RAM
// file system that costs nothing, which keeps the suite fast.
class Storage_dir {
public:
    Storage_dir();
    ~Storage_dir();
    Storage_dir(const Storage_dir&) = delete;
    Storage_dir& operator=(const Storage_dir&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

class Core_fixture : public ::testing::Test {
public:
    Core_fixture();
    ~Core_fixture() override;

    Scripted_backend& tee() { return *backend_; }
    // The trusted application's file-system steps: counted, and failed on request.
    qiva::testing::Store_probe& store() { return *store_probe_; }
    const dlc::Root_key& root_key() const { return root_key_; }

    // All 28 configured type ids: carried and derived keys of every derivable genus,
    // certificates and data; the root-key entry carries the current root key.
    dlc::Key_set full_key_set(std::uint16_t counter) const;
    static dlc::Key_set_entry carried(std::uint16_t type_id, std::uint16_t version,
                                      std::uint8_t genus, std::size_t size);
    static dlc::Key_set_entry derived(std::uint16_t type_id, std::uint16_t version,
                                      std::uint8_t genus, std::uint16_t source);

    Bytes build(const dlc::Key_set& key_set) const;
    Bytes build(const dlc::Key_set& key_set, const dlc::Root_key& current_root) const;

    // A container around hand-made plaintext, authenticated under the current root key.
    Bytes seal(const dlc::Container_header& header, const Bytes& plaintext) const;
    dlc::Container_header header(std::uint16_t counter, std::uint8_t entry_count) const;
    static Bytes entry(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                       std::uint8_t attributes, const Bytes& data);

    // The decrypted entries of a container sealed under the current root key.
    Bytes plaintext_of(const Bytes& container) const;
    // The same container announcing another key-set hash, sealed again.
    Bytes with_expected_hash(const Bytes& container, std::uint8_t first_byte_xor) const;

    Qiva_result apply(const Bytes& container);

    // Item bytes as the core hands them out; empty when the read fails.
    Bytes read_key(std::uint16_t type_id);

    // Core events from the moment this is called.
    void record_events();
    std::vector<Event> events;

private:
    static void on_event(void* context, std::uint32_t event_id, std::uint8_t status);

    Storage_dir dir_;
    std::shared_ptr<qiva::testing::Store_probe> store_probe_ =
        std::make_shared<qiva::testing::Store_probe>();
    dlc::Root_key root_key_{};
    Scripted_backend* backend_ = nullptr;
    std::unique_ptr<tee::Scoped_backend> guard_;
};

}  // namespace qiva::core::testing
