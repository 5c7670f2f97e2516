// numpy .npy arrays: the magic "\x93NUMPY", a version, the length of a header
// that is a Python dict literal ({'descr': '<f8', 'fortran_order': False,
// 'shape': (N, 2), }), then the rows. One frame; places are rows from 1.
#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/npy.h"
#include "readers/stages.h"

using readers::current::Sink;

namespace {

// A block of 262144 rows. The buffers are sized by it and not by the row count of the header, so
// memory stays bounded whatever count the header claims.
constexpr std::size_t RowsPerRead = 1 << 18;

// A fault of the header, carried out of the parse so that a .npz can pass
// over an array it does not want.
struct HeaderFault {
  std::string Reason;
};

// Thrown only beneath the try block of ReadNpyHeader, which turns it into a false return; the
// callers then decide whether the fault ends the run.
[[noreturn]] void FailHeader(const std::string& reason) { throw HeaderFault{reason}; }

/// The text after 'key': in the header dict, up to the next comma at depth 0.
std::string DictValue(const std::string& header, const char* key) {
  // A dict literal may quote its keys either way. The closing quote is part of the search, so a
  // longer key that merely starts with this one does not match.
  const std::string quoted1 = std::string("'") + key + "'";
  const std::string quoted2 = std::string("\"") + key + "\"";
  std::size_t at = header.find(quoted1);
  std::size_t length = quoted1.size();
  if (at == std::string::npos) {
    at = header.find(quoted2);
    length = quoted2.size();
  }
  if (at == std::string::npos) FailHeader(std::string("no ") + key + " in the header");
  std::size_t i = header.find(':', at + length);
  if (i == std::string::npos) FailHeader(std::string("no value for ") + key);
  ++i;
  // Commas inside a tuple or list are part of the value: in 'shape': (100, 3), the comma after 100
  // is at depth 1 and is kept, the one after the bracket is at depth 0 and ends it, which gives
  // "(100,3)".
  int depth = 0;
  std::string value;
  for (; i < header.size(); ++i) {
    const char c = header[i];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if ((c == ',' && depth == 0) || (c == '}' && depth == 0)) break;
    // Blanks and quotes are dropped, so that '<f8' comes back as <f8; the comparisons of the
    // element type, the order and the shape rely on this.
    if (c != ' ' && c != '\'' && c != '"') value += c;
  }
  return value;
}

using readers::LoadLittle;

/// The bytes of the array's data, from its element type ("<i8", "<U10")
/// and shape ("(100,)", "(3, 4)", "()"); known false where they cannot be told.
std::uint64_t DataBytesOf(const std::string& descr, const std::string& shape, bool& known) {
  // Stays false on every early return, so a 0 that means "cannot be told" differs from the 0 of an
  // empty array.
  known = false;
  std::size_t digits = descr.size();
  while (digits > 0 && descr[digits - 1] >= '0' && descr[digits - 1] <= '9') --digits;
  // Needs something before the digits, since descr[digits - 1] is read below, and at most six
  // digits, which stoull converts without overflow. A structured type, whose text ends in a
  // bracket, has no trailing digits and is left unknown.
  if (digits == 0 || digits == descr.size() || descr.size() - digits > 6) return 0;
  std::uint64_t item = std::stoull(descr.substr(digits));
  if (descr[digits - 1] == 'U') item *= 4;  // UCS-4 characters
  if (shape.size() < 2 || shape.front() != '(' || shape.back() != ')') return 0;
  // The product starts at 1, so the shape "()" counts as one element. With "<i8", "(100,)" gives
  // 100 at the comma and 800 bytes; "(3,4)" gives 3 at the comma, 12 after the loop and 96 bytes.
  std::uint64_t count = 1;
  std::uint64_t value = 0;
  bool inNumber = false;
  for (std::size_t i = 1; i + 1 < shape.size(); ++i) {
    const char c = shape[i];
    if (c == ' ') {
      // numpy writes "(3, 4)"; a blank inside a number is no shape.
      if (inNumber && i + 1 < shape.size() - 1 && shape[i + 1] >= '0' && shape[i + 1] <= '9') return 0;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // Tested before the digit is added: a value of at most 2^40 times ten plus nine still fits
      // 64 bits.
      if (value > (std::uint64_t{1} << 40)) return 0;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      inNumber = true;
    } else if (c == ',') {
      if (!inNumber) return 0;
      // Dividing the limit instead of multiplying first keeps the test itself from overflowing,
      // and count never passes 2^50. A dimension of 0 skips the division and makes the count 0.
      if (value != 0 && count > (std::uint64_t{1} << 50) / value) return 0;
      count *= value;
      value = 0;
      inNumber = false;
    } else {
      return 0;
    }
  }
  // The last dimension has no comma after it in "(3,4)"; in "(100,)" the comma has already taken
  // it in and inNumber is false.
  if (inNumber) {
    if (value != 0 && count > (std::uint64_t{1} << 50) / value) return 0;
    count *= value;
  }
  known = true;
  return count * item;
}

}  // namespace

namespace {

/// One real of width bytes, of either byte order.
double Element(const unsigned char* at, std::size_t width, bool big) {
  // Only the first width bytes are filled and used. A big-endian float32 3f 80 00 00 is reversed
  // to 00 00 80 3f, loaded as 0x3f800000 and so gives 1.0.
  unsigned char bytes[8];
  std::memcpy(bytes, at, width);
  if (big) std::reverse(bytes, bytes + width);
  return width == 8 ? std::bit_cast<double>(LoadLittle(bytes, 8))
                    : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(LoadLittle(bytes, 4))));
}

// The reader only goes forward, yet one row's values lie a whole column apart. So the earlier
// columns are copied to the spool first, and then each block of the last column is joined with the
// same rows read back from there.
void ReadFortranColumns(const NpyByteReader& read, const NpyHeader& header) {
  const std::size_t width = header.Width;
  const std::uint64_t rows = header.Rows, columns = header.Columns;
  const bool wanted = Sink().BeginFrame();
  // The bytes of one column: the bound of each copy below and the distance between columns in the
  // spool, so the product has to fit 64 bits.
  std::uint64_t columnBytes = 0;
  if (!readers::CheckedProduct(rows, width, columnBytes))
    Stop(ExitMalformed, InputName() + ": an array of " + std::to_string(rows) + " rows, more than any file holds");
  // The columns before the last, as they come, into the spool.
  // Closed by its owner whichever way the reading ends.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> kept(std::tmpfile(), std::fclose);
  // A file from tmpfile is removed when it is closed, so nothing is left behind for the caller to
  // delete.
  std::FILE* const spool = kept.get();
  if (spool == nullptr)
    Stop(ExitCannotWrite, InputName() + ": no temporary file for the columns of a Fortran-ordered array: " +
                              std::strerror(errno));
  std::vector<unsigned char> chunk(width * RowsPerRead);
  for (std::uint64_t c = 0; c + 1 < columns; ++c)
    for (std::uint64_t done = 0; done < columnBytes;) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), columnBytes - done));
      const std::size_t got = read(chunk.data(), take);
      if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
      if (got < take)
        Stop(ExitMalformed, readers::current::PlaceText(done / width + 1) + "the data ends in column " + std::to_string(c + 1) + " of " +
                                std::to_string(columns) + " (a Fortran-ordered array)");
      if (std::fwrite(chunk.data(), 1, got, spool) != got)
        Stop(ExitCannotWrite, InputName() + ": cannot keep the columns of a Fortran-ordered array in a temporary file: " +
                                  std::strerror(errno));
      done += got;
      Sink().TickProgress();
    }
  std::vector<unsigned char> earlier(width * RowsPerRead);
  std::vector<double> v[3] = {std::vector<double>(RowsPerRead), std::vector<double>(RowsPerRead),
                              std::vector<double>(RowsPerRead, 0.0)};
  for (std::uint64_t row = 0; row < rows;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(RowsPerRead, rows - row));
    const std::size_t got = read(chunk.data(), take * width);
    if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
    const std::size_t whole = got / width;
    // The last column goes to v[1] of two or v[2] of three; the loop below fills the ones before
    // it.
    for (std::size_t r = 0; r < whole; ++r) v[columns - 1][r] = Element(chunk.data() + r * width, width, header.Big);
    for (std::uint64_t c = 0; c + 1 < columns; ++c) {
      // Columns lie back to back in the spool. With 1000000 rows of 8 bytes, row 262144 (from 0)
      // of the second column is at 8000000 + 2097152 = 10097152. The seek is also what C requires
      // between writing a stream and reading it.
      if (fseeko(spool, static_cast<off_t>(c * columnBytes + row * width), SEEK_SET) != 0 ||
          std::fread(earlier.data(), width, whole, spool) != whole)
        Stop(ExitCannotRead, InputName() + ": cannot read back the columns of a Fortran-ordered array");
      for (std::size_t r = 0; r < whole; ++r) v[c][r] = Element(earlier.data() + r * width, width, header.Big);
    }
    if (wanted) Sink().PutVelocityRows(v[0].data(), v[1].data(), columns == 3 ? v[2].data() : nullptr, whole, row + 1);
    // Moved on before the check for a short read, so the whole rows already handed over are
    // counted and the message names the first row that is missing.
    row += whole;
    if (got < take * width)
      Stop(ExitMalformed, readers::current::PlaceText(row + 1) + "the data ends after " + std::to_string(row) + " of " +
                              std::to_string(rows) + " rows of the last column (a Fortran-ordered array)");
    Sink().TickProgress();
  }
}

}  // namespace

// Takes the header and no byte more, so the reader is left at the first byte of the data, where
// ReadNpyRows goes on with the same reader.
bool ReadNpyHeader(const NpyByteReader& read, NpyHeader& found, std::string& problem) {
  try {
    // Ten bytes hold the magic, the two version bytes and a 2-byte header length. Versions 2 and 3
    // have a 4-byte length, whose other half is read into the last two places.
    unsigned char start[12];
    if (read(start, 10) != 10 || std::memcmp(start, "\x93NUMPY", 6) != 0) {
      if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
      FailHeader("no .npy magic");
    }
    const int major = start[6];
    std::size_t headerBytes = 0;
    if (major == 1) {
      headerBytes = LoadLittle(start + 8, 2);
    } else if (major == 2 || major == 3) {
      if (read(start + 10, 2) != 2) FailHeader("the header ends early");
      headerBytes = LoadLittle(start + 8, 4);
    } else {
      FailHeader("version " + std::to_string(major));
    }
    // A 4-byte length can claim nearly 4 GiB; the bound of 1 MiB is checked before the string is
    // allocated.
    if (headerBytes > (1u << 20)) FailHeader("a header of " + std::to_string(headerBytes) + " bytes");
    std::string header(headerBytes, '\0');
    if (read(header.data(), headerBytes) != headerBytes) FailHeader("the header ends early");

    const std::string descr = DictValue(header, "descr");
    const std::string order = DictValue(header, "fortran_order");
    const std::string shape = DictValue(header, "shape");
    // Set before the type, order and shape are judged, so that it survives a refusal: ReadNpz uses
    // it to find the end of a stored member that has no size in its own header, even when the
    // array is passed over.
    found.DataBytes = DataBytesOf(descr, shape, found.DataBytesKnown);
    std::size_t width = 0;
    if (descr == "<f8" || descr == "=f8" || descr == ">f8") width = 8;
    if (descr == "<f4" || descr == "=f4" || descr == ">f4") width = 4;
    if (width == 0) FailHeader("element type " + VisibleText(descr) + ", not float32 or float64");
    if (order != "False" && order != "True") FailHeader("fortran_order " + VisibleText(order));
    std::uint64_t rows = 0, columns = 0;
    char close = 0;
    // The third conversion tells a pair from other shapes: "(5,3)" gives 5, 3 and the bracket,
    // "(5,)" stops after one number, and "(2,3,4)" leaves a comma in close.
    if (std::sscanf(shape.c_str(), "(%lu,%lu%c", &rows, &columns, &close) != 3 || close != ')' ||
        (columns != 2 && columns != 3))
      FailHeader("shape " + VisibleText(shape) + ", not (N, 2) or (N, 3)");
    // Filled in only once every check has passed; after a refusal these fields keep the values
    // they had.
    found.Width = width;
    found.Big = descr.front() == '>';
    found.Fortran = order == "True";
    found.Rows = rows;
    found.Columns = columns;
    return true;
  } catch (const HeaderFault& fault) {
    problem = fault.Reason;
    return false;
  }
}

void ReadNpyRows(const NpyByteReader& read, const NpyHeader& header) {
  if (header.Fortran) {
    ReadFortranColumns(read, header);
    return;
  }
  const std::size_t width = header.Width;
  const std::uint64_t rows = header.Rows, columns = header.Columns;
  const bool big = header.Big;
  // Where the frame is not wanted the rows are still read and decoded, so the reader ends past the
  // array and data that end early are still reported.
  const bool wanted = Sink().BeginFrame();
  const std::size_t rowBytes = width * columns;
  std::vector<unsigned char> chunk(rowBytes * RowsPerRead);
  std::vector<double> vx(RowsPerRead), vy(RowsPerRead), vz(RowsPerRead);
  std::uint64_t row = 0;
  while (row < rows) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(RowsPerRead, rows - row));
    const std::size_t got = read(chunk.data(), take * rowBytes);
    if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
    // A short read may end inside a row: with rows of 16 bytes, 40 bytes give two whole rows, and
    // the other 8 are not decoded.
    const std::size_t whole = got / rowBytes;
    {
      // The braces end the timer's life before the rows go to the sink.
      StageTimer decode(Stage::Parse);
      double* const out[3] = {vx.data(), vy.data(), vz.data()};
      if (!big) {
        // Little-endian like the machine: the bytes are the value.
        static_assert(std::endian::native == std::endian::little);
        for (std::size_t r = 0; r < whole; ++r)
          for (std::size_t c = 0; c < columns; ++c) {
            const unsigned char* at = chunk.data() + r * rowBytes + c * width;
            if (width == 8) {
              // Copied by memcpy because the chunk is plain bytes, not an array of double; the
              // float32 case below does the same.
              std::memcpy(out[c] + r, at, 8);
            } else {
              float f;
              std::memcpy(&f, at, 4);
              out[c][r] = static_cast<double>(f);  // a float32 widens to double exactly
            }
          }
      } else {
        for (std::size_t r = 0; r < whole; ++r)
          for (std::size_t c = 0; c < columns; ++c) {
            unsigned char bytes[8];
            std::memcpy(bytes, chunk.data() + r * rowBytes + c * width, width);
            std::reverse(bytes, bytes + width);
            out[c][r] = width == 8 ? std::bit_cast<double>(LoadLittle(bytes, 8))
                                   : static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(LoadLittle(bytes, 4))));
          }
      }
      if (columns == 2) std::fill(vz.begin(), vz.begin() + static_cast<std::ptrdiff_t>(whole), 0.0);
    }
    // The rows' velocities, rounded on every core, before a fault after them.
    if (wanted) Sink().PutVelocityRows(vx.data(), vy.data(), columns == 3 ? vz.data() : nullptr, whole, row + 1);
    row += whole;
    if (got < take * rowBytes)
      Stop(ExitMalformed, readers::current::PlaceText(row + 1) + "the data ends after " + std::to_string(row) + " of " +
                              std::to_string(rows) + " rows");
    Sink().TickProgress();
  }
}

void ReadNpy() {
  const NpyByteReader read = [](void* out, std::size_t count) { return ReadBytes(out, count); };
  NpyHeader header;
  std::string problem;
  // In a file of its own every header fault ends the run, whereas ReadNpz stops on one only for
  // the array asked for by name.
  if (!ReadNpyHeader(read, header, problem)) Stop(ExitMalformed, InputName() + ": not a usable .npy array: " + problem);
  ReadNpyRows(read, header);
  const std::uint64_t rows = header.Rows;
  unsigned char extra;
  // One byte beyond the last row is asked for. Getting none can mean the end or a failed read, so
  // InputFailed is asked afterwards.
  if (ReadBytes(&extra, 1) != 0) Stop(ExitMalformed, InputName() + ": bytes after the last of " + std::to_string(rows) + " rows");
  if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
}
