// Health-management client of the development platform. Checkpoints are recorded so tests
// can read the sequence; the alive checkpoint (1, 1) also feeds a systemd watchdog.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ara::phm {

class Phm_client_interface {
public:
    virtual ~Phm_client_interface() = default;
    virtual const std::string& name() const noexcept = 0;
};

class Phm_client final : public Phm_client_interface {
public:
    explicit Phm_client(std::string name);
    const std::string& name() const noexcept override { return name_; }

private:
    std::string name_;
};

struct Checkpoint {
    std::string client;
    std::uint16_t entity;
    std::uint16_t checkpoint;
    bool operator==(const Checkpoint& other) const {
        return client == other.client && entity == other.entity && checkpoint == other.checkpoint;
    }
};

class SupervisionEntity {
public:
    explicit SupervisionEntity(const Phm_client_interface& client);
    // Returns true when the checkpoint was delivered.
    bool CheckpointReached(std::uint16_t entity, std::uint16_t checkpoint) const;

private:
    const Phm_client_interface* client_;
};

// Every checkpoint reported in this process, oldest first.
std::vector<Checkpoint> recorded_checkpoints();
void clear_recorded_checkpoints();

}  // namespace ara::phm
