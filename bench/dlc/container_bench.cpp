// Cost of building and opening the reference 28-entry container (keys, derived keys of genus
// 17, 18 and 33, certificates and data).
#include <benchmark/benchmark.h>

#include <string>

#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/container_reader.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace {

// QIVA_DLC_VECTOR_DIR is a compile-time macro. The name is appended after a slash.
std::string vector_path(const std::string& name) {
    return std::string(QIVA_DLC_VECTOR_DIR) + "/" + name;
}

// The function-local static loads the JSON on the first call only. Later iterations of
// BM_BuildFullContainer time building alone, unlike BM_ParseAndBuildFullContainer, which loads
// each time.
const qiva::dlc::Key_set& full_key_set() {
    static const qiva::dlc::Key_set key_set =
        qiva::dlc::load_key_set(vector_path("keyset_full.json"));
    return key_set;
}

const qiva::dlc::Root_key& root_key() {
    static const qiva::dlc::Root_key key = qiva::dlc::read_root_key(vector_path("root_key.bin"));
    return key;
}

// Every build takes this same nonce, so each benchmark gets identical inputs.
constexpr qiva::dlc::Nonce kNonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5,
                                     0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};

void BM_BuildFullContainer(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qiva::dlc::build_container(full_key_set(), root_key(), kNonce));
    }
}
BENCHMARK(BM_BuildFullContainer);

void BM_ParseAndBuildFullContainer(benchmark::State& state) {
    for (auto _ : state) {
        const qiva::dlc::Key_set key_set = qiva::dlc::load_key_set(vector_path("keyset_full.json"));
        benchmark::DoNotOptimize(qiva::dlc::build_container(key_set, root_key(), kNonce));
    }
}
BENCHMARK(BM_ParseAndBuildFullContainer);

void BM_ExpectedKeySetHash(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qiva::dlc::expected_key_set_hash(full_key_set(), root_key()));
    }
}
BENCHMARK(BM_ExpectedKeySetHash);

// Built once before the loop, so only open_container is timed.
void BM_OpenFullContainer(benchmark::State& state) {
    const auto container = qiva::dlc::build_container(full_key_set(), root_key(), kNonce);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qiva::dlc::open_container(container, root_key()));
    }
}
BENCHMARK(BM_OpenFullContainer);

}  // namespace
