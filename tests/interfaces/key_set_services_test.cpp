// The three services over the real core and the simulated trusted application, after a full
// key set built by the container tool was applied through DiagServices.HandleDlc. Expected
// replies come from the key-set description itself (the tool's independent resolution of
// every item) or, for values only the core can compute, from the core's own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/core_state.h"
#include "core/qiva_api.h"
#include "core/type_id_config.h"
#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"
#include "tests/interfaces/service_client.h"
#include "tests/support/case_name.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::interfaces::testing {
namespace {

using applservices::ApplServices;
using diagservices::DiagServices;
using typeidaccess::TypeIdAccess;

// Joins the build-time vector directory macro and a file name with a slash, giving the path of a
// reference input from the container tool.
std::string vector_path(const std::string& name) {
    return std::string(QIVA_DLC_VECTOR_DIR) + "/" + name;
}

// Big-endian encoding of a 16-bit value, high byte first: 0xA1B2 becomes {0xA1, 0xB2}, the order
// the service replies carry.
Bytes be16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value & 0xFFU)};
}

// Copies a fixed-size array into Bytes so it can be concatenated with length fields and compared
// with a reply payload.
template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

// The trusted application's store; on a RAM file system where there is one, as it syncs
// every change.
class Storage_dir {
public:
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed; on failure errno becomes an exception, so no test runs without a store.
    Storage_dir() {
        std::string path = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        path += "/qiva-interfaces-XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = path;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Storage_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are forbidden because each copy would remove the same directory when destroyed.
    Storage_dir(const Storage_dir&) = delete;
    Storage_dir& operator=(const Storage_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A core that has never seen a key set, on a fresh trusted application holding the
// reference root key, with the three services offered over it.
class Key_set_services : public Service_test {
protected:
    // The initialisers run in member declaration order, which matches the dependencies: entries_
    // needs key_set_ and root_key_, and hash_ needs all three, so reordering the member
    // declarations would read them before they are built.
    Key_set_services()
        : key_set_(dlc::load_key_set(vector_path("keyset_full.json"))),
          root_key_(dlc::read_root_key(vector_path("root_key.bin"))),
          entries_(dlc::resolve_entries(key_set_, root_key_)),
          hash_(dlc::compute_key_set_hash(key_set_, entries_, root_key_)) {
        // Start from a process that has not touched the core yet.
        qiva_deinit();
        // Cleared together with qiva_deinit so that qiva_init below starts from an uninitialised
        // core state.
        core::core_state().module_initialised = false;
        qiva_block_critical_tasks(0);
        // The backend is created before qiva_init, keeping its store under the temporary directory
        // and holding a copy of the reference root key; storage_ already exists here because all
        // members are built before the constructor body runs.
        backend_ = std::make_unique<tee::Scoped_backend>(tee::make_in_process_backend(
            storage_.path() + "/ta", Bytes(root_key_.begin(), root_key_.end())));
        qiva_init();
        diag_.OfferService();
        type_ids_.OfferService();
        appl_.OfferService();
    }
    // Offers are withdrawn before the core is shut down; the members are destroyed afterwards in
    // reverse declaration order, so the backend goes before storage_ removes its directory.
    ~Key_set_services() override {
        diag_.StopOfferService();
        type_ids_.StopOfferService();
        appl_.StopOfferService();
        qiva_deinit();
    }

    // A fixed nonce makes every call build the same container, so a damaged copy in
    // Container_refusal differs from a good one only by its damage.
    Bytes container() const {
        dlc::Nonce nonce{};
        nonce.fill(0x4E);
        return dlc::build_container(key_set_, root_key_, nonce);
    }

    // On failure ASSERT_EQ ends only this helper, not the calling test, so the test body continues
    // and its later checks report the fallout.
    void apply_key_set() {
        const Method_reply reply =
            diag_client_.call(DiagServices::HandleDlc::method_id, request(container()));
        ASSERT_EQ(reply.return_code, 0);
        EXPECT_TRUE(reply.payload.empty());
    }

    // Computed once per test from the reference files and never changed, these are the independent
    // expectations the replies are compared with.
    const dlc::Key_set key_set_;
    const dlc::Root_key root_key_;
    const std::vector<dlc::Resolved_entry> entries_;
    const dlc::Key_set_hash hash_;

    Storage_dir storage_;
    std::unique_ptr<tee::Scoped_backend> backend_;
    // Declared before the three services, which are given it, so it is built before them and
    // destroyed after them.
    Lib_qiva lib_;
    diagservices::DiagServices_impl diag_{"1", lib_};
    typeidaccess::Typeidaccess_impl type_ids_{"1", lib_};
    applservices::ApplServices_impl appl_{"1", lib_};
    // One client per service id, matching the three implementations offered in the constructor.
    Service_client diag_client_{DiagServices::service_id};
    Service_client type_id_client_{TypeIdAccess::service_id};
    Service_client appl_client_{ApplServices::service_id};
};

TEST_F(Key_set_services, DiagnosticReadsAnswerTheAppliedKeySet) {
    apply_key_set();

    Qiva_status status{};
    ASSERT_EQ(lib_.GetStatus(&status), QIVA_OK);
    EXPECT_EQ(status.flags & 0x80, 0x80) << "key set verified";
    // The outer length 17 counts every byte after it: 2 version and format bytes, a 4-byte length,
    // 2 flag bytes, another 4-byte length, 3 attribute bytes and the 2-byte attribute word.
    EXPECT_EQ(diag_client_.call(DiagServices::GetStatus::method_id).payload,
              concat({length_field(17),
                      {status.structure_version, status.format},
                      length_field(2),
                      {status.flags, status.reserved},
                      length_field(3),
                      bytes_of(key_set_.attributes),
                      be16(key_set_.attribute_word)}));

    // The counter is sent as two bare big-endian bytes, without the length field the other readers
    // prepend.
    EXPECT_EQ(diag_client_.call(DiagServices::GetTrainingCounter::method_id).payload,
              be16(key_set_.counter));
    EXPECT_EQ(diag_client_.call(DiagServices::GetQivaVIN::method_id).payload,
              concat({length_field(17), bytes_of(key_set_.vin)}));

    Bytes key_list;
    // The expected list follows the core's type-id table order, each record a length of 4 followed
    // by the type id and version; the version comes from the tool's resolved entry with the same
    // id, and an id absent from the key set stops the test.
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const auto& e) { return e.header.type_id == type_id; });
        ASSERT_NE(entry, entries_.end()) << type_id;
        key_list = concat({key_list, length_field(4), be16(type_id), be16(entry->header.version)});
    }
    // The outer length counts the records together with their length fields, 8 bytes per type id.
    EXPECT_EQ(diag_client_.call(DiagServices::GetKeyList::method_id).payload,
              concat({length_field(key_list.size()), key_list}));
    // A full key set leaves nothing missing, so the reply is only a zero length.
    EXPECT_EQ(diag_client_.call(DiagServices::GetMissingKeyList::method_id).payload,
              length_field(0));

    // The hash the application service reports must equal the one the tool computed over the same
    // key set and root key.
    EXPECT_EQ(appl_client_.call(ApplServices::GetVerificationHash::method_id).payload,
              concat({length_field(16), bytes_of(hash_)}));
    const Method_reply matching =
        diag_client_.call(DiagServices::CheckVerificationHash::method_id, request(hash_));
    EXPECT_EQ(matching.return_code, 0);
    EXPECT_TRUE(matching.payload.empty());
    // Flipping the lowest bit of the last byte gives a hash one bit away from the stored one,
    // which must still be refused.
    dlc::Key_set_hash other = hash_;
    other[15] ^= 0x01;
    EXPECT_EQ(diag_client_.call(DiagServices::CheckVerificationHash::method_id, request(other))
                  .return_code,
              QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
}

TEST_F(Key_set_services, TypeIdAccessHandsOutEveryItemAsStored) {
    apply_key_set();
    for (const dlc::Resolved_entry& entry : entries_) {
        const std::uint16_t type_id = entry.header.type_id;
        SCOPED_TRACE(type_id);
        // Metadata is four bytes with no length field: the version high byte first, then the
        // attributes byte and the genus byte.
        EXPECT_EQ(
            type_id_client_.call(TypeIdAccess::GetMetaData::method_id, request(type_id)).payload,
            concat({be16(entry.header.version), {entry.header.attributes}, {entry.header.genus}}));
        const Method_reply ready =
            type_id_client_.call(TypeIdAccess::IsTypeIdReady::method_id, request(type_id));
        EXPECT_EQ(ready.return_code, 0);
        EXPECT_TRUE(ready.payload.empty());

        // Keys are the default reader; certificates and data have their own, and each genus is
        // paired with a reader meant for another genus, which must refuse the item.
        std::uint16_t reader = TypeIdAccess::GetKey::method_id;
        std::uint16_t wrong_reader = TypeIdAccess::GetCertificate::method_id;
        if (entry.header.genus == kGenusCertificate) {
            reader = TypeIdAccess::GetCertificate::method_id;
            wrong_reader = TypeIdAccess::GetData::method_id;
        } else if (entry.header.genus == kGenusData) {
            reader = TypeIdAccess::GetData::method_id;
            wrong_reader = TypeIdAccess::GetKey::method_id;
        }
        const Method_reply item = type_id_client_.call(reader, request(type_id));
        EXPECT_EQ(item.return_code, 0);
        EXPECT_EQ(item.payload, concat({length_field(entry.material.size()), entry.material}));
        EXPECT_EQ(type_id_client_.call(wrong_reader, request(type_id)).return_code,
                  QIVA_ERROR_UNEXPECTED_GENUS);
    }
    // The genus refusal is also traced as an exception naming the error, which capture_ collects
    // from the service.
    EXPECT_TRUE(capture_.contains("\"Exception: TypeIdAccess::QIVA_ERROR_UNEXPECTED_GENUS::27\""));
}

TEST_F(Key_set_services, UnknownTypeIdIsRefusedByEveryReader) {
    apply_key_set();
    // An id that the applied key set does not contain must be refused by all five TypeIdAccess
    // methods alike, each with an empty payload.
    const std::uint16_t unknown = 2;
    for (const std::uint16_t method :
         {TypeIdAccess::GetCertificate::method_id, TypeIdAccess::GetData::method_id,
          TypeIdAccess::GetKey::method_id, TypeIdAccess::GetMetaData::method_id,
          TypeIdAccess::IsTypeIdReady::method_id}) {
        SCOPED_TRACE(method);
        const Method_reply reply = type_id_client_.call(method, request(unknown));
        EXPECT_EQ(reply.return_code, QIVA_ERROR_INVALID_TYPEID);
        EXPECT_TRUE(reply.payload.empty());
    }
    // The invalid-id refusal is traced as an exception in the same way.
    EXPECT_TRUE(capture_.contains("\"Exception: TypeIdAccess::QIVA_ERROR_INVALID_TYPEID::20\""));
}

// Hashes the core derives from its own inputs and the debug routine's answers: the service
// must pass on exactly what the core produced, and its refusals as error replies.
TEST_F(Key_set_services, HashesAndDebugAnswersArePassedOnUnchanged) {
    apply_key_set();
    // Fifteen values for sixteen elements, so the last byte is zero.
    const std::array<std::uint8_t, 16> challenge{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(
        diag_client_.call(DiagServices::GetIdentityHash::method_id, request(challenge)).return_code,
        QIVA_ERROR_PRECONDITION_NOT_MET)
        << "no identification string announced yet";
    // The identification string and the reference hash go straight to the library; the service
    // must then return the same 16 bytes for the same challenge.
    std::array<std::uint8_t, 23> pexor_id{};
    pexor_id.fill('P');
    ASSERT_EQ(lib_.AnnouncePexorID(pexor_id.data()), QIVA_OK);
    std::array<std::uint8_t, 16> identity{};
    ASSERT_EQ(lib_.GetIdentityHash(identity.data(), challenge.data()), QIVA_OK);
    EXPECT_EQ(
        diag_client_.call(DiagServices::GetIdentityHash::method_id, request(challenge)).payload,
        concat({length_field(16), bytes_of(identity)}));

    std::array<std::uint8_t, 16> pss{};
    // The PSS hash takes no input, so the direct call and the service call must agree byte for
    // byte.
    ASSERT_EQ(lib_.GetPssHash(pss.data()), QIVA_OK);
    EXPECT_EQ(diag_client_.call(DiagServices::GetPssHash::method_id).payload,
              concat({length_field(16), bytes_of(pss)}));

    const Bytes read_counter{0x00};
    Bytes response(4096);
    // length goes in as the buffer's capacity and comes back as the response size, which the
    // resize trims to; the non-empty check keeps the comparison from passing on two empty answers.
    std::uint16_t length = 4096;
    ASSERT_EQ(lib_.Debug(read_counter.data(), 1, response.data(), &length), QIVA_OK);
    response.resize(length);
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(diag_client_.call(DiagServices::Debug::method_id, request(read_counter)).payload,
              concat({length_field(response.size()), response}));
    // A state query is not open under the default debug mask.
    EXPECT_EQ(
        diag_client_.call(DiagServices::Debug::method_id, request(Bytes{0x04, 0x01})).return_code,
        QIVA_ERROR_PRECONDITION_NOT_MET);
}

// One damaged-container row: name labels the test instance, damage rewrites a good container, and
// code is the return code the caller must see.
struct Refusal_case {
    std::string name;
    std::function<Bytes(Bytes)> damage;
    std::uint8_t code;
};

class Container_refusal : public Key_set_services,
                          public ::testing::WithParamInterface<Refusal_case> {};

// The fixture's core starts with no key set, so a key read that still fails with an invalid type
// id shows the refused container left none behind.
TEST_P(Container_refusal, ReachesTheCallerAsItsErrorAndLeavesNoKeySet) {
    const Method_reply reply = diag_client_.call(DiagServices::HandleDlc::method_id,
                                                 request(GetParam().damage(container())));
    EXPECT_EQ(reply.return_code, GetParam().code);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(type_id_client_.call(TypeIdAccess::GetKey::method_id, request(std::uint16_t{751}))
                  .return_code,
              QIVA_ERROR_INVALID_TYPEID);
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, Container_refusal,
    ::testing::Values(Refusal_case{"FlippedTag",
                                   [](Bytes c) {
                                       // Only the last byte changes and the length stays as it
                                       // was; the refusal expected is the MAC error rather than a
                                       // malformed container.
                                       c.back() ^= 0x01;
                                       return c;
                                   },
                                   QIVA_ERROR_DLC_INVALID_MAC},
                      Refusal_case{"TooShort",
                                   [](Bytes c) { return Bytes(c.begin(), c.begin() + 69); },
                                   QIVA_ERROR_DLC_MALFORMATTED},
                      Refusal_case{"TooLong",
                                   [](Bytes c) {
                                       // Zero bytes appended up to 4001 make the container too
                                       // long, which the core reports as its configured maximum
                                       // being too small.
                                       c.resize(4001, 0);
                                       return c;
                                   },
                                   QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL}),
    qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::interfaces::testing
