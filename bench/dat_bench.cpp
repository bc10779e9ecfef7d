// Archive reader costs: opening a retail-sized directory, fetching small and
// multi-block records, expanding compressed records, and the directory map
// against std::unordered_map.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <vector>

#include "lib/dat/dat_database.h"
#include "lib/dat/decompress.h"
#include "lib/datwrite/archive_writer.h"

namespace {

using strewmill::dat::DatDatabase;
using strewmill::dat::DatFileEntry;
using strewmill::dat::Directory;
using Bytes = std::vector<std::uint8_t>;

// One small record per entry, so the archive holds kEntries plus the two long records.
constexpr std::uint32_t kEntries = 1'000'000;
constexpr std::uint32_t kBlockSize = 1024;
// Low halves 0 and 1 never come from small_id, which yields only 0xFFFE, 0xFFFF and 0x102 to
// 0x10F, so these ids cannot clash with a small record even though their top half 0x0F00 is a
// landblock small_id also uses.
constexpr std::uint32_t kLarge64K = 0x0F000000;  // 64 KiB, 65 blocks
constexpr std::uint32_t kLarge1M = 0x0F000001;   // 1 MiB, 1029 blocks

// Cell-archive-like ids: 0xXXYYFFFF / 0xXXYYFFFE pairs and then interiors.
std::uint32_t small_id(std::uint32_t i) {
  // Sixteen records per landblock: i=17 gives lb 1 and k 1, so id 0x0001FFFE; i=20 gives k 4, so
  // id 0x00010104.
  const std::uint32_t lb = i / 16;
  const std::uint32_t k = i % 16;
  return (lb << 16) | (k < 2 ? 0xFFFFu - k : 0x100u + k);
}

Bytes mixed_data(std::mt19937& rng, std::size_t size) {
  Bytes b(size);
  // In each 64-byte stretch the first 40 bytes hold a slowly rising counter, truncated to 8 bits,
  // and the last 24 are random values 0 to 7, so the data compresses only partly.
  for (std::size_t i = 0; i < size; ++i)
    b[i] = (i % 64 < 40) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(rng() & 7);
  return b;
}

// One archive of 1,000,000 records (one 1 KiB block each, ~1 GB) plus two
// long records, written once and reused by later runs.
const std::filesystem::path& archive_path() {
  // Built once per process on first use; a file left at the fixed path by an earlier run is reused
  // as it is, so a change to the generator needs a new file name or the old file deleted.
  static const std::filesystem::path path = [] {
    const std::filesystem::path p = "/tmp/strewmill-dat-bench-1m-v1.dat";
    if (std::filesystem::exists(p)) return p;
    std::mt19937 rng(1);
    strewmill::datwrite::ArchiveWriter writer(kBlockSize);
    for (std::uint32_t i = 0; i < kEntries; ++i)
      writer.add(small_id(i), mixed_data(rng, 64 + rng() % 900));
    writer.add(kLarge64K, mixed_data(rng, 64 * 1024));
    writer.add(kLarge1M, mixed_data(rng, 1024 * 1024));
    // The archive is written under a .part name and renamed only after the write succeeds, so an
    // interrupted build never leaves a file that the exists check would take for complete.
    const std::filesystem::path tmp = p.string() + ".part";
    auto r = writer.write(tmp);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::abort();
    }
    std::filesystem::rename(tmp, p);
    return p;
  }();
  return path;
}

const DatDatabase& shared_db() {
  // Opened once and shared by the fetch benchmarks, so their timing leaves out loading the
  // directory.
  static DatDatabase db = [] {
    auto r = DatDatabase::open(archive_path());
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      std::abort();
    }
    return std::move(r).value();
  }();
  return db;
}

void BM_Open1M(benchmark::State& state) {
  const auto& path = archive_path();
  for (auto _ : state) {
    auto db = DatDatabase::open(path);
    if (!db) state.SkipWithError("open failed");
    // Keeps the opened database observable so the optimizer cannot drop the open.
    benchmark::DoNotOptimize(db);
  }
  state.counters["entries"] = kEntries + 2;
}
BENCHMARK(BM_Open1M)->Unit(benchmark::kMillisecond);

void BM_GetFileSmall(benchmark::State& state) {
  const DatDatabase& db = shared_db();
  std::mt19937 rng(3);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // Random ids across the whole archive keep successive fetches apart; every id drawn here was
    // written when the archive was built.
    auto r = db.get_file(small_id(rng() % kEntries));
    bytes += static_cast<std::int64_t>(r->size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetFileSmall);

void BM_GetFileMultiBlock(benchmark::State& state) {
  const DatDatabase& db = shared_db();
  const auto id = static_cast<std::uint32_t>(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto r = db.get_file(id);
    bytes += static_cast<std::int64_t>(r->size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetFileMultiBlock)->Arg(kLarge64K)->Arg(kLarge1M);

void BM_DecompressLrs(benchmark::State& state) {
  std::mt19937 rng(5);
  const Bytes plain = mixed_data(rng, 1 << 20);
  // Compressed once, outside the loop, so only decompression is timed.
  const Bytes packed = strewmill::datwrite::compress_lrs(plain);
  for (auto _ : state) {
    auto out = strewmill::dat::decompress_lrs(packed);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plain.size()));
  // The ratio is packed size over plain size; a value below 1 means the data shrank.
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(plain.size());
}
BENCHMARK(BM_DecompressLrs);

void BM_CompressLrs(benchmark::State& state) {
  std::mt19937 rng(5);
  const Bytes plain = mixed_data(rng, 1 << 20);
  for (auto _ : state) {
    auto out = strewmill::datwrite::compress_lrs(plain);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_CompressLrs);

// The directory map against std::unordered_map: building 1M entries, then
// random hits.
std::vector<DatFileEntry> sample_entries() {
  std::vector<DatFileEntry> v(kEntries);
  // Only ids are set, and the other entry fields keep their value-initialised defaults, which is
  // enough to time building and lookup.
  for (std::uint32_t i = 0; i < kEntries; ++i) v[i].id = small_id(i);
  return v;
}

void BM_DirectoryBuild(benchmark::State& state) {
  const auto entries = sample_entries();
  for (auto _ : state) {
    // A fresh map on each iteration, so every pass times building from empty, growth included.
    Directory d;
    for (const auto& e : entries) d.insert_or_assign(e);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DirectoryBuild)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapBuild(benchmark::State& state) {
  const auto entries = sample_entries();
  for (auto _ : state) {
    std::unordered_map<std::uint32_t, DatFileEntry> d;
    for (const auto& e : entries) d.insert_or_assign(e.id, e);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_UnorderedMapBuild)->Unit(benchmark::kMillisecond);

void BM_DirectoryFind(benchmark::State& state) {
  const auto entries = sample_entries();
  Directory d;
  for (const auto& e : entries) d.insert_or_assign(e);
  std::mt19937 rng(9);
  // The same seed as the unordered_map lookup, so both maps see the same sequence of ids.
  for (auto _ : state) benchmark::DoNotOptimize(d.find(small_id(rng() % kEntries)));
}
BENCHMARK(BM_DirectoryFind);

void BM_UnorderedMapFind(benchmark::State& state) {
  const auto entries = sample_entries();
  std::unordered_map<std::uint32_t, DatFileEntry> d;
  for (const auto& e : entries) d.insert_or_assign(e.id, e);
  std::mt19937 rng(9);
  for (auto _ : state) benchmark::DoNotOptimize(d.find(small_id(rng() % kEntries)));
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
