#include "lib/dat/dat_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/common/io_error.h"
#include "lib/dat/decode_error.h"

namespace strewmill::dat {
namespace {

// Every kind with its display text and the chain the tool prints for it:
// callers branch on the kind, people read the text, which must not move.
TEST(DatError, EachKindKeepsItsTextAndCause) {
  struct Case {
    DatError error;
    DatErrorKind kind;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {DatError::io(common::IoError::unexpected_eof()),
       DatErrorKind::Io,
       {"IO error: failed to fill whole buffer", "failed to fill whole buffer"}},
      {DatError::io(common::IoError::os(5)),
       DatErrorKind::Io,
       {"IO error: Input/output error (os error 5)", "Input/output error (os error 5)"}},
      {DatError::not_found(0x13000000),
       DatErrorKind::NotFound,
       {"File ID 13000000 not found in provider"}},
      {DatError::not_found(0xA),
       DatErrorKind::NotFound,
       {"File ID 0000000A not found in provider"}},
      {DatError::corruption("directory node at offset 0x00000400 is reached more than once"),
       DatErrorKind::Corruption,
       {"Corruption detected: directory node at offset 0x00000400 is reached more than once"}},
      {DatError::path_error("/x/client_cell_1.dat", common::IoError::os(2)),
       DatErrorKind::PathError,
       {"Failed to open file at /x/client_cell_1.dat: No such file or directory (os error 2)",
        "No such file or directory (os error 2)"}},
      {DatError(DecodeError::custom("bad count", 0x1f)),
       DatErrorKind::Decode,
       {"Binary read error: bad count at 0x1f", "bad count at 0x1f"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.chain[0];
    EXPECT_EQ(c.error.message(), c.chain[0]);
    EXPECT_EQ(from_dat_error(c.error).chain(), c.chain);
  }
}

// An I/O error that is the end of data becomes the decoders' own end of
// data, by its kind; any other stays an I/O cause with the system's text.
TEST(DecodeError, IoErrorsMapByKind) {
  const DecodeError eof = DecodeError::io(common::IoError::unexpected_eof());
  EXPECT_EQ(eof.kind(), DecodeErrorKind::EndOfData);
  EXPECT_EQ(eof.cause_text(), "failed to fill whole buffer");

  const DecodeError os = DecodeError::io(common::IoError::os(5));
  EXPECT_EQ(os.kind(), DecodeErrorKind::Io);
  EXPECT_EQ(os.cause_text(), "Input/output error (os error 5)");

  EXPECT_EQ(common::IoError::unexpected_eof().kind, common::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(common::IoError::os(2).kind, common::IoErrorKind::Os);
}

}  // namespace
}  // namespace strewmill::dat
