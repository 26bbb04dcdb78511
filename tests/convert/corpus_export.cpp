// Writes every corpus file to a Kru stream with our writer and converts it
// back to a Standard MIDI File, for parsers that are not ours to read
// (check_corpus.py).  Writes OUTDIR/<name>.mid for each file and
// OUTDIR/manifest.tsv with the converted path, the original path and the
// stream's playing time as WqMDGetStreamInfo measures it, and the writer's tick
// scale (Kru ticks per file tick).
//
// On the way it checks what needs no outside parser: the plain and the
// compressed stream of a file convert to the same bytes, and a buffer that
// is refused for want of room is grown until the conversion succeeds.
//
// Usage: convert_corpus_export OUTDIR [CORPUS_DIR]
// Exit status 0 when every file converted, 1 otherwise, 77 when there is no
// corpus (the package that ships it is not installed).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/kru_to_mid.h"
#include "format/writer/kru_writer.h"
#include "engine/engine.h"
#include "wqmd.h"

namespace {

constexpr int kSkip = 77;
constexpr const char* kDefaultCorpus = "/usr/share/games/openttd/baseset/openmsx";

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Converts with the estimate first and doubles the buffer for as long as
// the refusal is for want of room, as our own host does.
uint32_t ConvertGrowing(const Bytes& stream, Bytes* smf) {
  uint32_t capacity = 0;
  uint32_t status = wqmd::EstimateMidSize(static_cast<uint32_t>(stream.size()), &capacity);
  if (status != WQMD_OK) return status;
  for (;;) {
    smf->assign(capacity, 0);
    uint32_t size = 0;
    status = wqmd::KruToMid(wqmd::engine, stream.data(), static_cast<uint32_t>(stream.size()), smf->data(), capacity,
                            &size);
    if (status != WQMD_ERR_OUTPUT_FULL || capacity > UINT32_MAX / 2) {
      smf->resize(status == WQMD_OK ? size : 0);
      return status;
    }
    capacity *= 2;
  }
}

bool ExportOne(const std::filesystem::path& original, const std::filesystem::path& outDir, std::ofstream& manifest) {
  const std::string name = original.filename().string();
  const Bytes bytes = ReadFile(original);
  Bytes compressed;
  Bytes plain;
  wqmd::KruWriterOptions options;
  wqmd::KruWriterReport report;
  if (wqmd::KruWriteFromSmf(bytes.data(), bytes.size(), options, &compressed, &report) != wqmd::KruWriteStatus::kOk) {
    std::fprintf(stderr, "FAIL %s: our writer refused the file\n", name.c_str());
    return false;
  }
  options.compressed = false;
  if (wqmd::KruWriteFromSmf(bytes.data(), bytes.size(), options, &plain, nullptr) != wqmd::KruWriteStatus::kOk) {
    std::fprintf(stderr, "FAIL %s: our writer refused the file in the plain form\n", name.c_str());
    return false;
  }

  Bytes smf;
  Bytes smfFromPlain;
  uint32_t status = ConvertGrowing(compressed, &smf);
  if (status != WQMD_OK) {
    std::fprintf(stderr, "FAIL %s: conversion refused with %u\n", name.c_str(), status);
    return false;
  }
  status = ConvertGrowing(plain, &smfFromPlain);
  if (status != WQMD_OK || smfFromPlain != smf) {
    std::fprintf(stderr, "FAIL %s: the plain stream converts to other bytes (status %u)\n", name.c_str(), status);
    return false;
  }
  uint32_t durationMs = 0;
  status = WqMDGetStreamInfo(compressed.data(), static_cast<uint32_t>(compressed.size()), &durationMs);
  if (status != WQMD_OK) {
    std::fprintf(stderr, "FAIL %s: WqMDGetStreamInfo refused with %u\n", name.c_str(), status);
    return false;
  }

  const std::filesystem::path converted = outDir / name;
  std::ofstream out(converted, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));
  if (!out) {
    std::fprintf(stderr, "FAIL %s: cannot write %s\n", name.c_str(), converted.string().c_str());
    return false;
  }
  manifest << converted.generic_string() << '\t' << original.generic_string() << '\t' << durationMs << '\t' << report.tickScale << '\n';
  std::printf("%-32s %7zu bytes -> %6zu bytes of Kru -> %7zu bytes of SMF, %u ms\n", name.c_str(), bytes.size(),
              compressed.size(), smf.size(), durationMs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTDIR [CORPUS_DIR]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  const std::filesystem::path corpus = argc == 3 ? argv[2] : kDefaultCorpus;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".mid") files.push_back(entry.path());
  }
  if (files.empty()) {
    std::fprintf(stderr, "no .mid files in %s (Debian package openttd-openmsx): skipped\n", corpus.string().c_str());
    return kSkip;
  }
  std::sort(files.begin(), files.end());
  std::filesystem::create_directories(outDir);

  if (WqMDStartUp() != WQMD_OK) {
    std::fprintf(stderr, "the engine does not start\n");
    return 1;
  }
  std::ofstream manifest(outDir / "manifest.tsv", std::ios::trunc);
  size_t failures = 0;
  for (const auto& file : files) failures += ExportOne(file, outDir, manifest) ? 0 : 1;
  WqMDShutDown();
  std::printf("%zu of %zu files converted\n", files.size() - failures, files.size());
  return failures == 0 ? 0 : 1;
}
