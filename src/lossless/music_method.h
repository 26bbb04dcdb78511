// The music method of the lossless codec: sub-block data taken apart into
// its sub-blocks and events, whose fields are coded by the model of
// music_model.h with the binary arithmetic coder.  A block of this method
// starts with its tag byte (kMusicTag), which a zstd frame never starts
// with: bit 3 of a frame header descriptor is reserved and always 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wqlossless::music {

// The tag byte: bit 3 set marks the method, the high four bits its version;
// the low three bits are 0.
inline constexpr uint8_t kMusicTag = 0x88;
inline constexpr uint8_t kMethodBit = 0x08;
// The most sub-block data the encoder takes on (the most a music block
// holds); longer data goes to the zstd method.
inline constexpr uint32_t kMaxInput = 7000;

// The tables of one decoder, and of one encoder (the decoder's and the
// encoder's own parse); each is made once and reused for every block.
struct Model;
Model* NewModel();  // null when memory is short
void DeleteModel(Model* model);
size_t ModelBytes();
struct State;
State* NewState();  // null when memory is short
void DeleteState(State* state);

// Room for what Encode writes, and for a zstd frame of kMaxInput bytes.
inline constexpr uint32_t kScratchBytes = 2 * kMaxInput + 64;

// Codes sub-block data into the state's own buffer (*coded, *size); false
// when the data is not sub-block data the method can carry, is longer than
// kMaxInput, or codes into more than kScratchBytes.  The result is decoded
// again and compared before it is handed out.
bool Encode(State& state, const uint8_t* source, uint32_t length, const uint8_t** coded, uint32_t* size);

// The primed statistics (music_primer.cpp) where every block starts, made
// once per process at first use and kept; false when memory was short.
bool Primed();
// Sets the model to the start of a block: the primed statistics, the
// block's own state at zero.  Only after Primed() gave true.
void StartBlock(Model& model);
// The model learns sub-block data (of at most kMaxInput bytes) as it would
// code it, from its statistics as they are and its block state at zero;
// false when the data is not sub-block data the method carries.
bool Train(State& state, const uint8_t* source, uint32_t length);
State* NewTrainingState();  // a state for Train, which Primed does not make
Model& ModelOf(State& state);

// A buffer of kScratchBytes that Encode leaves alone.
uint8_t* Scratch(State& state);

// Decodes a block of this method (its tag byte first); a WQLOSSLESS_
// status, with the bytes written in *written on success.
uint32_t Decode(Model& model, const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t capacity,
                uint32_t* written);

}  // namespace wqlossless::music
