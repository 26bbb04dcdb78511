// Converts Kru streams that hold every kind of event the conversion writes
// differently from a plain channel message (system exclusive messages,
// escaped messages, deltas too long for a track) and writes each Standard
// MIDI File for check_forms.py to read with parsers that are not ours.
//
// Writes OUTDIR/<name>.mid and OUTDIR/<name>.expect for each stream; a line
// of the .expect file is the event's absolute tick and its message bytes in
// hex, as the stream holds them.
//
// Usage: convert_forms_export OUTDIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "support/kru_builder.h"
#include "wqmd.h"

namespace {

using wqmd::test::Bytes;

struct Timed {
  uint32_t ticks;  // after the event before
  Bytes message;
};

bool Export(const std::filesystem::path& outDir, const std::string& name, const std::vector<Timed>& events) {
  using namespace wqmd::test;
  Bytes content;
  for (const Timed& event : events) {
    const Bytes bytes = Event(event.ticks, event.message);
    content.insert(content.end(), bytes.begin(), bytes.end());
  }
  const Bytes stream = PlainStream({Concat({HeaderSubBlock(96, 120), SubBlock(2, content), EndSubBlock()})});
  Bytes smf(4096);
  uint32_t size = 0;
  const uint32_t status = wqmd::KruToMid(wqmd::engine, stream.data(), static_cast<uint32_t>(stream.size()), smf.data(),
                                         static_cast<uint32_t>(smf.size()), &size);
  if (status != WQMD_OK) {
    std::fprintf(stderr, "FAIL %s: conversion refused with %u\n", name.c_str(), status);
    return false;
  }
  std::ofstream mid(outDir / (name + ".mid"), std::ios::binary | std::ios::trunc);
  mid.write(reinterpret_cast<const char*>(smf.data()), size);
  std::ofstream expect(outDir / (name + ".expect"), std::ios::trunc);
  uint64_t tick = 0;
  for (const Timed& event : events) {
    tick += event.ticks;
    expect << tick;
    char hex[4];
    for (uint8_t byte : event.message) {
      std::snprintf(hex, sizeof hex, " %02X", byte);
      expect << hex;
    }
    expect << '\n';
  }
  return static_cast<bool>(mid) && static_cast<bool>(expect);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  std::filesystem::create_directories(outDir);
  if (WqMDStartUp() != WQMD_OK) return 1;
  // Parsers may refuse escaped bytes above 0x7F while they read everything
  // else strictly: the escapes have a file of their own.
  bool ok = Export(outDir, "sysex_and_long_deltas",
                   {{0, {0xF0, 0x7E, 0x7F, 0x09, 0x01}},
                    {10, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}},
                    {0, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}},
                    {0, {0xF0}},
                    {5, {0x90, 60, 100}},
                    {0x10000000, {0x80, 60, 0}},
                    {0xFFFFFFFF, {0xC3, 5}}});
  ok = Export(outDir, "escapes",
              {{0, {0x90}}, {4, {0x90, 60}}, {0, {0x90, 60, 100, 1}}, {0, {0xC0, 5, 6}}, {7, {0xF8}}, {0, {0xFF}},
               {0, {0xF2, 1, 2}}, {3, {0x91, 62, 90}}}) && ok;
  WqMDShutDown();
  return ok ? 0 : 1;
}
