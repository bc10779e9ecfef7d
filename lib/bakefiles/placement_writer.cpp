/*
 * Builds each placement line by copying fixed key literals and formatted values straight into a
 * byte buffer, with no allocation per line. LineWriter gathers those lines in one 8 KiB buffer and
 * writes it to the descriptor whenever the next line might not fit. write_placement_output opens
 * the placement file, writes every line, cuts the file to the byte count written, hashes it back
 * through the same descriptor, and then writes and cuts the `.sha256` file holding the digest and
 * a line feed. The optional fault hook is consulted before each of these steps and can make any
 * one of them fail.
 */
#include "lib/bakefiles/placement_writer.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/bakefiles/files.h"
#include "lib/bakefiles/float_text.h"
#include "lib/common/file.h"

namespace strewmill::bakefiles {

using common::cut_to_length;
using common::display_path;
using common::Error;
using common::UniqueFd;
using common::write_all;

namespace {

// Copies only the bytes of `text`, with no terminator; the caller must have reserved room for
// them.
char* append(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The two upper-case hexadecimal digits of every byte value.
constexpr auto kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Byte b has its two digits at 2*b and 2*b+1; for example 0xA7 sits at 334 and 335 as 'A', '7'.
  std::array<char, 512> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    t[2 * b] = kDigits[b >> 4];
    t[2 * b + 1] = kDigits[b & 0xF];
  }
  return t;
}();

// "0x" and eight upper-case hexadecimal digits.
char* append_data_id(char* out, std::uint32_t id) {
  *out++ = '0';
  *out++ = 'x';
  // Starts at shift 24 so the most significant byte comes first: 0x0001A2FF gives "0001A2FF",
  // always eight digits with leading zeros kept.
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::memcpy(out, &kHexPairs[2 * ((id >> shift) & 0xFF)], 2);
    out += 2;
  }
  return out;
}

// 4294967295 has 10 digits, so the 10-byte bound always fits. The text carries no leading zeros,
// which is the form the reader accepts.
char* append_u32(char* out, std::uint32_t v) { return std::to_chars(out, out + 10, v).ptr; }

// Keys with their punctuation, in line order.
constexpr std::string_view kObjId = "{\"obj_id\":\"";
constexpr std::string_view kX = "\",\"x\":";
constexpr std::string_view kY = ",\"y\":";
constexpr std::string_view kZ = ",\"z\":";
constexpr std::string_view kQw = ",\"qw\":";
constexpr std::string_view kQx = ",\"qx\":";
constexpr std::string_view kQy = ",\"qy\":";
constexpr std::string_view kQz = ",\"qz\":";
constexpr std::string_view kScale = ",\"scale\":";
constexpr std::string_view kCellX = ",\"source_cell_x\":";
constexpr std::string_view kCellY = ",\"source_cell_y\":";
constexpr std::string_view kObjIdx = ",\"source_obj_idx\":";
constexpr std::string_view kScript = ",\"default_script_id\":\"";
constexpr std::string_view kEnd = "\"}\n";

// Sums the literals, two ids of 10 bytes ("0x" and 8 digits), eight floats at their maximum text,
// and three counts of at most 10 digits. Lowering kPlacementLineMax below the longest possible
// line stops the build.
static_assert(kObjId.size() + kX.size() + kY.size() + kZ.size() + kQw.size() + kQx.size() +
                      kQy.size() + kQz.size() + kScale.size() + kCellX.size() + kCellY.size() +
                      kObjIdx.size() + kScript.size() + kEnd.size() + 2 * 10 + 8 * kF32TextMax +
                      3 * 10 <=
                  kPlacementLineMax,
              "kPlacementLineMax too small for the longest line");

// Buffered writer over a descriptor: fills a fixed buffer in place and
// writes it out when the next line might not fit.
class LineWriter {
 public:
  static constexpr std::size_t kCapacity = 8192;
  // After a flush the empty buffer therefore always has room for one whole line.
  static_assert(kPlacementLineMax <= kCapacity);

  LineWriter(int fd, const WriteFault& fault) : fd_(fd), fault_(fault) {}

  // Room for one whole line at the returned position; 0 errno on success.
  int reserve_line(char*& at) {
    // Flushes while fewer than kPlacementLineMax bytes remain, so a line never has to cross the
    // buffer's end: with used_ at 7600, only 592 bytes are left, so the buffer is written out
    // first.
    if (kCapacity - used_ < kPlacementLineMax) {
      if (int err = flush(); err != 0) return err;
    }
    at = buf_ + used_;
    return 0;
  }
  // `end` must lie within the room just reserved; used_ becomes its offset from the buffer's
  // start.
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_); }

  int flush() {
    // A nonzero value from the hook stands in for the write's errno, and the real write is
    // skipped.
    int err = fault_ ? fault_(WriteStep::write) : 0;
    if (err == 0) err = write_all(fd_, buf_, used_);
    // written_ becomes the length the file is cut to, so it must count every byte handed to
    // write_all.
    written_ += used_;
    used_ = 0;
    return err;
  }

  // Bytes handed to the file so far.
  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  const WriteFault& fault_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  char buf_[kCapacity];
};

}  // namespace

// The fields come in the same order and with the same punctuation the reader expects.
char* append_placement_line(char* out, const engine::Placement& p, std::uint32_t default_script_id,
                            FloatForm form) {
  out = append(out, kObjId);
  out = append_data_id(out, p.obj_id);
  out = append(out, kX);
  out = append_f32_six_sig(out, p.x, form);
  out = append(out, kY);
  out = append_f32_six_sig(out, p.y, form);
  out = append(out, kZ);
  out = append_f32_six_sig(out, p.z, form);
  out = append(out, kQw);
  out = append_f32_six_sig(out, p.qw, form);
  out = append(out, kQx);
  out = append_f32_six_sig(out, p.qx, form);
  out = append(out, kQy);
  out = append_f32_six_sig(out, p.qy, form);
  out = append(out, kQz);
  out = append_f32_six_sig(out, p.qz, form);
  out = append(out, kScale);
  out = append_f32_six_sig(out, p.scale, form);
  out = append(out, kCellX);
  out = append_u32(out, p.source_cell_x);
  out = append(out, kCellY);
  out = append_u32(out, p.source_cell_y);
  out = append(out, kObjIdx);
  out = append_u32(out, p.source_obj_idx);
  out = append(out, kScript);
  out = append_data_id(out, default_script_id);
  return append(out, kEnd);
}

namespace {

// Opens an output file as open_output does. Errors: "write {path}" over a
// refusal, "create {path}" over the OS error.
common::ErrorOr<UniqueFd> open_output_file(const std::filesystem::path& path) {
  auto fd = common::open_output(path);
  if (!fd) {
    const common::OpenFailure& e = fd.error();
    // Chooses "create" when nothing was refused, so the OS error is the cause; otherwise it
    // chooses "write" over the refusal.
    return common::fail(e.error().context(
        (e.refusal == common::FileRefusal::none ? "create " : "write ") + display_path(path)));
  }
  return std::move(fd).value();
}

}  // namespace

common::ErrorOr<std::filesystem::path> write_placement_output(
    std::uint16_t lb, const std::filesystem::path& out_dir,
    std::span<const engine::Placement> placements,
    std::span<const std::uint32_t> default_script_ids, FloatForm form,
    common::Sha256Hasher& hasher, const WriteFault& fault) {
  // An injected errno replaces the step, and `run` is then not called at all.
  const auto step = [&](WriteStep s, auto&& run) -> int {
    const int injected = fault ? fault(s) : 0;
    return injected != 0 ? injected : run();
  };
  std::filesystem::path path = out_dir / placement_file_name(lb);
  const auto write_failed = [](const std::filesystem::path& p, int err) {
    return common::fail(Error::os(err).context("write " + display_path(p)));
  };
  // Written over in place and cut to length, not truncated first (see
  // open_overwrite). Held open until the digest file is written.
  STREWMILL_TRY_ASSIGN(UniqueFd file, open_output_file(path));

  {
    // The writer lives in this block only, so its buffer is gone before hashing, while `file`
    // stays open for the read-back.
    LineWriter writer(file.get(), fault);
    for (std::size_t i = 0; i < placements.size(); ++i) {
      char* at = nullptr;
      if (int err = writer.reserve_line(at); err != 0) return write_failed(path, err);
      // default_script_ids is indexed like placements, so it needs at least placements.size()
      // entries.
      writer.commit(append_placement_line(at, placements[i], default_script_ids[i], form));
    }
    // Writes whatever the last reserve left in the buffer.
    if (int err = writer.flush(); err != 0) return write_failed(path, err);
    // Cutting to written() drops the tail of a longer old file: if the old file held 10000 bytes
    // and 6000 are written now, bytes 6000 onward go.
    if (int err = step(WriteStep::cut, [&] { return cut_to_length(file.get(), writer.written()); });
        err != 0) {
      return write_failed(path, err);
    }
  }

  // Read back from the file as stored, through the descriptor that wrote
  // it, so the digest covers those bytes and no other file's.
  auto digest = [&]() -> common::ErrorOr<std::string> {
    if (const int err = fault ? fault(WriteStep::hash) : 0; err != 0) {
      return common::fail(Error::os(err));
    }
    return hasher.digest_fd(file.get());
  }();
  if (!digest) {
    return common::fail(std::move(digest).error().context("sha256 " + display_path(path)));
  }

  std::filesystem::path digest_path = path;
  // Appends to the whole name, so the digest file sits beside the placement file as
  // `….scenery.jsonl.sha256`.
  digest_path += ".sha256";
  STREWMILL_TRY_ASSIGN(UniqueFd digest_file, open_output_file(digest_path));
  std::string line = std::move(*digest);
  line += '\n';
  if (int err = step(WriteStep::digest_write,
                     [&] { return write_all(digest_file.get(), line.data(), line.size()); });
      err != 0) {
    return write_failed(digest_path, err);
  }
  // Like the placement file, the digest file is written over in place, so any longer old content
  // past its new length must be cut.
  if (int err = step(WriteStep::digest_cut,
                     [&] { return cut_to_length(digest_file.get(), line.size()); });
      err != 0) {
    return write_failed(digest_path, err);
  }
  return path;
}

}  // namespace strewmill::bakefiles
