// The codec study, run by hand: what each zstd framing and level costs on the
// corpus's music blocks, whether a dictionary trained on music blocks of
// some files shrinks the blocks of the others, and (--methods) the streams'
// sizes with zstd frames only and with the music method, file by file.
// Prints tables for bench/decoder/README.md.
#define ZSTD_STATIC_LINKING_ONLY
#include <zdict.h>
#include <zstd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "wqlossless.h"

namespace {

using wqmd::bench::Bytes;

struct Framing {
  const char* name;
  int level;
  bool magic;
  bool contentSize;
};

size_t Compress(ZSTD_CCtx* c, const Framing& f, const Bytes& block, const Bytes* dictionary) {
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, f.level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_format, f.magic ? ZSTD_f_zstd1 : ZSTD_f_zstd1_magicless);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, f.contentSize ? 1 : 0);
  if (dictionary != nullptr) ZSTD_CCtx_loadDictionary(c, dictionary->data(), dictionary->size());
  Bytes out(ZSTD_compressBound(block.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), block.data(), block.size());
  return ZSTD_isError(n) ? 0 : n;
}

// The sub-blocks of a block of sub-block data, each as one training sample.
void AddSubBlocks(const Bytes& block, Bytes* samples, std::vector<size_t>* sizes) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t length = block[pos] + 2u;
    if (pos + length > block.size()) break;
    samples->insert(samples->end(), block.begin() + static_cast<long>(pos),
                    block.begin() + static_cast<long>(pos + length));
    sizes->push_back(length);
    pos += length;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto& corpus = wqmd::bench::Corpus();
  if (corpus.empty()) {
    std::printf("no corpus in %s\n", wqmd::bench::CorpusDir());
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--sizes") {
    // Name, SMF bytes, compressed and plain stream bytes of each file.
    for (const auto& file : corpus) {
      std::printf("%s %zu %zu %zu\n", file.name.c_str(), file.smf.size(), file.compressedStream.size(),
                  file.plainStream.size());
    }
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--methods") {
    // Per file: SMF bytes, the stream with zstd frames only, the stream as
    // written by default, and how many of its blocks took the music method.
    uint64_t smf = 0, zstd = 0, music = 0, blocks = 0, musicBlocks = 0;
    std::printf("| file | SMF | Kru, zstd | Kru, music | music / zstd | blocks in the music method |\n"
                "|---|---:|---:|---:|---:|---:|\n");
    for (const auto& file : corpus) {
      size_t inMusic = 0;
      for (const Bytes& payload : file.compressedPayloads) inMusic += payload.size() > 4 && (payload[4] & 0x08) != 0;
      std::printf("| %s | %zu | %zu | %zu | %.3f | %zu of %zu |\n", file.name.c_str(), file.smf.size(),
                  file.zstdStream.size(), file.compressedStream.size(),
                  static_cast<double>(file.compressedStream.size()) / static_cast<double>(file.zstdStream.size()),
                  inMusic, file.compressedPayloads.size());
      smf += file.smf.size();
      zstd += file.zstdStream.size();
      music += file.compressedStream.size();
      blocks += file.compressedPayloads.size();
      musicBlocks += inMusic;
    }
    std::printf("| all %zu files | %llu | %llu | %llu | %.3f | %llu of %llu |\n", corpus.size(),
                static_cast<unsigned long long>(smf), static_cast<unsigned long long>(zstd),
                static_cast<unsigned long long>(music), static_cast<double>(music) / static_cast<double>(zstd),
                static_cast<unsigned long long>(musicBlocks), static_cast<unsigned long long>(blocks));
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--times") {
    // Name, channel events written and playing time (milliseconds) as the
    // decoder plays each file's stream, for a cross-check with other readers.
    for (const auto& file : corpus) {
      std::printf("%s %llu %u\n", file.name.c_str(), static_cast<unsigned long long>(file.events), file.durationMs);
    }
    return 0;
  }
  std::vector<const Bytes*> blocks;
  uint64_t smfBytes = 0;
  uint64_t dataBytes = 0;
  uint64_t streamBytes = 0;
  uint64_t plainStreamBytes = 0;
  for (const auto& file : corpus) {
    smfBytes += file.smf.size();
    streamBytes += file.compressedStream.size();
    plainStreamBytes += file.plainStream.size();
    for (const Bytes& b : file.plainPayloads) {
      blocks.push_back(&b);
      dataBytes += b.size();
    }
  }
  std::printf("corpus: %zu files, %llu SMF bytes, %zu blocks, %llu sub-block data bytes\n", corpus.size(),
              static_cast<unsigned long long>(smfBytes), blocks.size(), static_cast<unsigned long long>(dataBytes));
  std::printf("streams: plain %llu bytes (%.1f%% of SMF), compressed %llu bytes (%.1f%% of SMF)\n\n",
              static_cast<unsigned long long>(plainStreamBytes), 100.0 * plainStreamBytes / smfBytes,
              static_cast<unsigned long long>(streamBytes), 100.0 * streamBytes / smfBytes);

  ZSTD_CCtx* c = ZSTD_createCCtx();
  const Framing framings[] = {
      {"level 19, magic, content size", 19, true, true},
      {"level 19, magicless, content size (ours)", 19, false, true},
      {"level 19, magicless, no content size", 19, false, false},
      {"level 3, magicless, content size", 3, false, true},
      {"level 9, magicless, content size", 9, false, true},
      {"level 22, magicless, content size", 22, false, true},
  };
  std::printf("| framing | compressed bytes | of sub-block data | per block |\n|---|---|---|---|\n");
  for (const Framing& f : framings) {
    uint64_t total = 0;
    for (const Bytes* b : blocks) total += Compress(c, f, *b, nullptr);
    std::printf("| %s | %llu | %.2f%% | %.1f |\n", f.name, static_cast<unsigned long long>(total),
                100.0 * total / dataBytes, static_cast<double>(total) / blocks.size());
  }
  // Framing overhead of incompressible 7000-byte blocks and of full music ones.
  {
    Bytes noise(7000);
    uint32_t state = 1;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    Bytes out(WqLosslessCompressBound(7000));
    uint32_t length = 0;
    WqLosslessCompressBlock(noise.data(), 7000, out.data(), static_cast<uint32_t>(out.size()), &length);
    std::printf("\nincompressible 7000-byte block: %u bytes (overhead %d bytes)\n", length,
                static_cast<int>(length) - 7000);
  }

  // The dictionary experiment, two folds: train on the even-numbered files,
  // test on the odd-numbered ones, then the other way round.
  std::printf("\n| dictionary size | held-out blocks without | with | change |\n|---|---|---|---|\n");
  const Framing ours = framings[1];
  for (size_t dictSize : {1024u, 4096u, 16384u, 65536u}) {
    uint64_t without = 0;
    uint64_t with = 0;
    bool failed = false;
    for (size_t fold = 0; fold < 2; ++fold) {
      Bytes samples;
      std::vector<size_t> sizes;
      for (size_t i = 0; i < corpus.size(); ++i) {
        if (i % 2 != fold) continue;
        for (const Bytes& b : corpus[i].plainPayloads) AddSubBlocks(b, &samples, &sizes);
      }
      Bytes dictionary(dictSize);
      size_t n = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                                       static_cast<unsigned>(sizes.size()));
      if (ZDICT_isError(n)) {
        std::printf("| %zu | training failed: %s | | |\n", dictSize, ZDICT_getErrorName(n));
        failed = true;
        break;
      }
      dictionary.resize(n);
      for (size_t i = 0; i < corpus.size(); ++i) {
        if (i % 2 == fold) continue;
        for (const Bytes& b : corpus[i].plainPayloads) {
          without += Compress(c, ours, b, nullptr);
          with += Compress(c, ours, b, &dictionary);
        }
      }
    }
    if (failed) continue;
    std::printf("| %zu | %llu | %llu | %+.1f%% |\n", dictSize, static_cast<unsigned long long>(without),
                static_cast<unsigned long long>(with), 100.0 * (static_cast<double>(with) - without) / without);
  }
  ZSTD_freeCCtx(c);
  return 0;
}
