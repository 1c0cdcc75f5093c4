// The candidate tables for an engine's handle maps, side by side: the work
// of N live handles (enter each under its object ID and its location key,
// find each by ID, drop each by ID and key), for std::unordered_map (two
// maps), Boost.MultiIndex (one node, two hashed indices), abseil's
// flat_hash_map (two maps) and, built against Boost 1.81's headers,
// boost::unordered_flat_map (two maps). bench/maps/compare.sh builds
// and runs it; the project itself builds none of this.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/version.hpp>
#if BOOST_VERSION >= 108100
#include <boost/unordered/unordered_flat_map.hpp>
#else
#include <absl/container/flat_hash_map.h>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index_container.hpp>
#endif

namespace {

// What the maps hold: a counted entry with its two keys.
struct Entry {
    Entry(std::int64_t id, std::uint64_t key) : id(id), key(key) {}
    std::int64_t id;
    std::uint64_t key;
    std::int64_t count = 1;
    std::int64_t objectID() const { return id; }
    std::uint64_t locationKey() const { return key; }
};
using EntryPtr = std::shared_ptr<Entry>;

// Location keys are object addresses: 16-byte aligned, spread over a heap.
std::vector<EntryPtr> entries(std::size_t n) {
    std::vector<EntryPtr> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(std::make_shared<Entry>(static_cast<std::int64_t>(i + 1), 0x7f0000000000ull + 48 * i));
    return out;
}

template <typename Map>
struct TwoMaps {
    typename Map::ById byId;
    typename Map::ByKey byKey;
    void insert(const EntryPtr& e) {
        byKey.try_emplace(e->key, e);
        byId.try_emplace(e->id, e);
    }
    Entry* find(std::int64_t id) const {
        auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second.get();
    }
    void erase(std::int64_t id) {
        auto it = byId.find(id);
        byKey.erase(it->second->key);
        byId.erase(it);
    }
};

struct Std {
    using ById = std::unordered_map<std::int64_t, EntryPtr>;
    using ByKey = std::unordered_map<std::uint64_t, EntryPtr>;
};
#if BOOST_VERSION >= 108100
struct BoostFlat {
    using ById = boost::unordered_flat_map<std::int64_t, EntryPtr>;
    using ByKey = boost::unordered_flat_map<std::uint64_t, EntryPtr>;
};
#else
struct Absl {
    using ById = absl::flat_hash_map<std::int64_t, EntryPtr>;
    using ByKey = absl::flat_hash_map<std::uint64_t, EntryPtr>;
};
namespace bmi = boost::multi_index;
struct MultiIndex {
    using Container = bmi::multi_index_container<
        EntryPtr,
        bmi::indexed_by<bmi::hashed_unique<bmi::const_mem_fun<Entry, std::int64_t, &Entry::objectID>>,
                        bmi::hashed_unique<bmi::const_mem_fun<Entry, std::uint64_t, &Entry::locationKey>>>>;
    Container c;
    void insert(const EntryPtr& e) { c.insert(e); }
    Entry* find(std::int64_t id) const {
        auto it = c.get<0>().find(id);
        return it == c.get<0>().end() ? nullptr : it->get();
    }
    void erase(std::int64_t id) { c.get<0>().erase(id); }
};
#endif

template <typename Maps>
void run(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<EntryPtr> all = entries(n);
    for (auto _ : state) {
        Maps maps;
        for (const EntryPtr& e : all) maps.insert(e);
        std::int64_t sum = 0;
        for (const EntryPtr& e : all) sum += maps.find(e->id)->count;
        benchmark::DoNotOptimize(sum);
        for (const EntryPtr& e : all) maps.erase(e->id);
    }
    state.counters["ns_per_handle"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond); }

BENCHMARK(run<TwoMaps<Std>>)->Name("StdUnorderedMap")->Apply(sizes);
#if BOOST_VERSION >= 108100
BENCHMARK(run<TwoMaps<BoostFlat>>)->Name("BoostUnorderedFlatMap")->Apply(sizes);
#else
BENCHMARK(run<TwoMaps<Absl>>)->Name("AbslFlatHashMap")->Apply(sizes);
BENCHMARK(run<MultiIndex>)->Name("BoostMultiIndex")->Apply(sizes);
#endif

} // namespace

BENCHMARK_MAIN();
