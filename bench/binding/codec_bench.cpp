// Payload codec throughput against a plain copy of the same bytes: a routine request carrying
// a 4 KiB container, and a key-list reply of the 28 configured items.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "binding/codec.h"

namespace {

using ac::com::cpp_binding::default_settings;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::Payload_reader;

using Meta_info = std::map<std::string, std::string>;
using Container_request = std::tuple<Meta_info, std::uint8_t, std::vector<std::uint8_t>>;

// members() gives the fields as a tuple of member pointers, type_id first and version second.
struct Key_list_entry {
    std::uint16_t type_id;
    std::uint16_t version;
    static constexpr auto members() {
        return std::make_tuple(&Key_list_entry::type_id, &Key_list_entry::version);
    }
};

struct Key_list_output {
    std::vector<Key_list_entry> key_list;
    static constexpr auto members() { return std::make_tuple(&Key_list_output::key_list); }
};

// Each byte is the low 8 bits of i * 7, so the pattern repeats every 256 bytes: byte 37 gives 259,
// stored as 3. The meta map holds one entry, and the single-byte argument is 0.
Container_request make_request() {
    std::vector<std::uint8_t> container(4096);
    for (std::size_t i = 0; i < container.size(); ++i) {
        container[i] = static_cast<std::uint8_t>(i * 7U);
    }
    return {Meta_info{{"tester", "0x0E80"}}, 0, container};
}

// Entry i carries type_id i + 1 and version i, so the list runs from {1, 0} to {28, 27}.
Key_list_output make_key_list() {
    Key_list_output output;
    for (std::uint16_t i = 0; i < 28; ++i) {
        output.key_list.push_back(
            {static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i)});
    }
    return output;
}

// Encoded once per benchmark, before the timed loop, so the decode and copy benchmarks for the
// request work over the same bytes and report the same byte count.
Payload encoded_request() {
    Payload out;
    ac::com::cpp_binding::encode_arguments(make_request(), out, default_settings);
    return out;
}

// Throughput is the iteration count times one iteration's bytes, e.g. 1000 iterations of 100 bytes
// report 100000.
void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_per_iteration));
}

// The target is sized once outside the loop, so only the memcpy is timed. DoNotOptimize and
// ClobberMemory keep the copy from being dropped as unused.
void copy_bytes(benchmark::State& state, const Payload& source) {
    Payload target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, source.size());
}

// Each iteration builds a fresh tuple and reader, so every decode starts empty at the first byte.
// Constructing and destroying the map and vector count in the time.
void BM_request_decode(benchmark::State& state) {
    const Payload bytes = encoded_request();
    for (auto _ : state) {
        Container_request request;
        Payload_reader reader(bytes);
        ac::com::cpp_binding::decode_arguments(reader, request, default_settings);
        benchmark::DoNotOptimize(request);
    }
    set_bytes(state, bytes.size());
}

// The reported size comes from the last iteration's output. If the loop never runs, it stays 0 and
// no bytes are reported.
void BM_request_encode(benchmark::State& state) {
    const Container_request request = make_request();
    std::size_t size = 0;
    for (auto _ : state) {
        Payload out;
        out.reserve(sizeof(request));
        ac::com::cpp_binding::encode_arguments(request, out, default_settings);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, size);
}

void BM_request_memcpy(benchmark::State& state) {
    copy_bytes(state, encoded_request());
}

// Encoded once before the loop, so only decode_result and the destruction of its 28-entry vector
// are timed.
void BM_key_list_decode(benchmark::State& state) {
    const Payload bytes = ac::com::cpp_binding::encode_result(make_key_list());
    for (auto _ : state) {
        auto output = ac::com::cpp_binding::decode_result<Key_list_output>(bytes);
        benchmark::DoNotOptimize(output);
    }
    set_bytes(state, bytes.size());
}

// A new Payload is returned on every iteration, so its allocation is part of the encode cost.
void BM_key_list_encode(benchmark::State& state) {
    const Key_list_output output = make_key_list();
    std::size_t size = 0;
    for (auto _ : state) {
        Payload bytes = ac::com::cpp_binding::encode_result(output);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    set_bytes(state, size);
}

void BM_key_list_memcpy(benchmark::State& state) {
    copy_bytes(state, ac::com::cpp_binding::encode_result(make_key_list()));
}

BENCHMARK(BM_request_decode);
BENCHMARK(BM_request_encode);
BENCHMARK(BM_request_memcpy);
BENCHMARK(BM_key_list_decode);
BENCHMARK(BM_key_list_encode);
BENCHMARK(BM_key_list_memcpy);

}  // namespace

BENCHMARK_MAIN();
