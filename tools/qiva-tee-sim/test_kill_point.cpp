/*
 * Parses the --test-kill-at option and wraps store files so the process kills itself at one chosen
 * step of one chosen commit. Each write_synced counts a new commit, and rename and sync_directory
 * belong to the latest count, so a commit's steps are expected to come as write, rename, then
 * directory sync. Each hook forwards first, except that start and temp-partial come before the
 * full write. It then calls stop_at, which dies when both the commit count and the step match.
 */
#include "tools/qiva-tee-sim/test_kill_point.h"

#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace qiva::tee {
namespace {

struct Step_name {
    const char* name;
    Commit_step step;
};

constexpr Step_name kStepNames[] = {
    {"start", Commit_step::start},
    {"temp-partial", Commit_step::temp_partial},
    {"temp-written", Commit_step::temp_written},
    {"renamed", Commit_step::renamed},
    {"committed", Commit_step::committed},
};

// SIGKILL cannot be caught, so no destructor or exit handler runs, and the store stays exactly as
// this step left it.
[[noreturn]] void die(const std::string& where) {
    // Unbuffered, so that the line is out before the signal; nothing else is flushed, as in a
    // real crash.
    const std::string line = "qiva-tee-sim: test kill at " + where + "\n";
    static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
    std::raise(SIGKILL);
    std::_Exit(137);  // not reached
}

class Killing_store_files final : public ta::Forwarding_store_files {
public:
    Killing_store_files(Kill_point point, std::unique_ptr<ta::Store_files> inner)
        : Forwarding_store_files(std::move(inner)), point_(point) {}

    bool write_synced(const std::string& path, const std::vector<std::uint8_t>& bytes) override {
        ++commits_;
        stop_at(Commit_step::start);
        if (due(Commit_step::temp_partial)) {
            // temp-partial first writes the first half to the target path, for example 7 of 15
            // bytes, so the file is cut short when the kill comes.
            const auto half_size = static_cast<std::ptrdiff_t>(bytes.size() / 2);
            const std::vector<std::uint8_t> half(bytes.begin(), bytes.begin() + half_size);
            Forwarding_store_files::write_synced(path, half);
            stop_at(Commit_step::temp_partial);
        }
        const bool written = Forwarding_store_files::write_synced(path, bytes);
        stop_at(Commit_step::temp_written);
        return written;
    }

    bool rename(const std::string& from, const std::string& to) override {
        const bool renamed = Forwarding_store_files::rename(from, to);
        stop_at(Commit_step::renamed);
        return renamed;
    }

    bool sync_directory(const std::string& directory) override {
        const bool synced = Forwarding_store_files::sync_directory(directory);
        stop_at(Commit_step::committed);
        return synced;
    }

private:
    // point_.commit counts from 1, matching commits_ after its first increment.
    bool due(Commit_step step) const { return commits_ == point_.commit && step == point_.step; }

    void stop_at(Commit_step step) const {
        if (due(step)) {
            for (const Step_name& entry : kStepNames) {
                if (entry.step == step) {
                    die(std::string(entry.name) + ":" + std::to_string(commits_));
                }
            }
        }
    }

    Kill_point point_;
    unsigned long commits_ = 0;
};

}  // namespace

// Accepts STEP or STEP:N; without a colon the commit keeps Kill_point's default. N must be a
// positive decimal: "renamed:2" is accepted, while "renamed:0", "renamed:-1", "renamed:" and
// "renamed:2x" are refused. The '-' check is needed because strtoul would turn a negative number
// into a large positive one.
std::optional<Kill_point> parse_kill_point(const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    Kill_point point;
    if (colon != std::string::npos) {
        const std::string number = text.substr(colon + 1);
        char* end = nullptr;
        point.commit =
            number.empty() || number[0] == '-' ? 0 : std::strtoul(number.c_str(), &end, 10);
        if (point.commit == 0 || end == nullptr || *end != '\0') {
            return std::nullopt;
        }
    }
    for (const Step_name& entry : kStepNames) {
        if (name == entry.name) {
            point.step = entry.step;
            return point;
        }
    }
    return std::nullopt;
}

std::unique_ptr<ta::Store_files> make_killing_store_files(Kill_point point,
                                                          std::unique_ptr<ta::Store_files> inner) {
    return std::make_unique<Killing_store_files>(point, std::move(inner));
}

}  // namespace qiva::tee
