// A streaming inflater for Deflate64 ("enhanced deflate", ZIP method 9): the
// deflate format with a 64 KiB window, length code 285 carrying 16 extra bits
// over a base of 3, and distance codes 30 and 31. zlib does not decode it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/archive/decode_failure.h"

namespace bq::formats::archive {

class Inflate64 {
 public:
  explicit Inflate64(ByteInput input);
  ~Inflate64();
  Inflate64(const Inflate64&) = delete;
  Inflate64& operator=(const Inflate64&) = delete;

  // Fills `out` as far as the stream allows; 0 once the final block ended.
  DecodeResult read(std::span<std::uint8_t> out);

  struct Huffman;

 private:
  enum class State { header, stored, huffman, done };

  bool refill();
  bool need(int n);
  bool take_bits(int n, std::uint32_t* v);
  bool decode_symbol(const Huffman& h, int* sym);
  bool start_block();
  bool read_dynamic_tables();
  // Records the first fault of the data ("corrupt_entry").
  bool fail_with(const char* message);

  ByteInput input_;
  std::vector<std::uint8_t> in_buf_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool in_eof_ = false;
  std::uint64_t bit_buf_ = 0;
  int bit_cnt_ = 0;

  State state_ = State::header;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::unique_ptr<Huffman> lit_;
  std::unique_ptr<Huffman> dist_;

  std::vector<std::uint8_t> window_;
  std::uint64_t total_out_ = 0;
  std::uint32_t copy_len_ = 0;
  std::uint32_t copy_dist_ = 0;
  std::optional<bq::Error> error_;
};

}  // namespace bq::formats::archive
