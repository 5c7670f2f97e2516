// numpy .npz archives (numpy.savez, numpy.savez_compressed): a zip file
// whose members NAME.npy are .npy arrays, stored or deflated. The members
// are read in their order from their local headers, so that a pipe serves
// as well as a file: a local header gives the sizes (in its zip64 extra
// field when they are 0xffffffff, as numpy writes them), or, with bit 3 of
// its flags, a data descriptor after the data gives them (deflated data ends
// by itself). The array read is the one named by --columns=NAME, else the
// only one of shape (N, 2) or (N, 3); the others are passed over. The
// central directory at the end is not needed and not read.
#include <zlib.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "readers/bytes.h"
#include "readers/current.h"
#include "runtime/visible.h"
#include "readers/formats.h"
#include "readers/input.h"
#include "readers/npy.h"

using readers::current::Sink;

namespace {


constexpr std::uint32_t LocalHeader = 0x04034b50;
constexpr std::uint32_t CentralHeader = 0x02014b50;
constexpr std::uint32_t EndOfArchive = 0x06054b50;
constexpr std::uint32_t DataDescriptor = 0x08074b50;

std::uint64_t Little(const unsigned char* bytes, int count) { return readers::LoadLittle(bytes, count); }

[[noreturn]] void FailArchive(const std::string& reason) {
  Stop(ExitMalformed, InputName() + ": not a usable .npz archive: " + reason);
}

/// The archive's bytes in their order: the input, after what the unpacking
/// of a member read beyond it (Pending).
class Archive {
 public:
  std::size_t Read(void* out, std::size_t count);
  void ReadExactly(void* out, std::size_t count, const std::string& what);
  std::string Pending;
};

std::size_t Archive::Read(void* out, std::size_t count) {
  if (count == 0) return 0;  // out may be the null data() of an empty field
  std::size_t done = 0;
  if (!Pending.empty()) {
    done = count < Pending.size() ? count : Pending.size();
    std::memcpy(out, Pending.data(), done);
    Pending.erase(0, done);
  }
  if (done < count) done += ReadBytes(static_cast<unsigned char*>(out) + done, count - done);
  return done;
}

void Archive::ReadExactly(void* out, std::size_t count, const std::string& what) {
  if (Read(out, count) != count) {
    if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
    FailArchive("the file ends in " + what);
  }
}

/// One member's data, unpacked as it is read.
class Member {
 public:
  Member(Archive& archive, std::string name, int method, bool sized, std::uint64_t packed)
      : Archive_(archive), Name_(std::move(name)), Method_(method), Sized_(sized), Left_(packed) {
    if (Method_ == 8) {
      std::memset(&Stream_, 0, sizeof Stream_);
      if (inflateInit2(&Stream_, -MAX_WBITS) != Z_OK) Stop(ExitCannotRead, InputName() + ": out of memory");
    }
  }
  ~Member() {
    if (Method_ == 8) inflateEnd(&Stream_);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  /// A stored member whose sizes follow its data: the .npy header tells
  /// where the data end, count bytes from here.
  void SetLeft(std::uint64_t count) { Left_ = count; }

  /// Up to count unpacked bytes; fewer only at the member's end.
  std::size_t Read(void* out, std::size_t count) {
    unsigned char* target = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    if (Method_ == 0) {
      const std::size_t take = count < Left_ ? count : static_cast<std::size_t>(Left_);
      done = Archive_.Read(target, take);
      if (done < take) {
        if (InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
        FailArchive("the file ends in the member " + Name_);
      }
      Left_ -= done;
    } else {
      while (done < count && !Ended_) {
        // With its input all read, inflate may still hold output for a
        // larger buffer than the last one: the data end early only where
        // it gives nothing more.
        bool inputOver = false;
        if (Stream_.avail_in == 0) {
          std::size_t take = In_.size();
          if (Sized_ && Left_ < take) take = static_cast<std::size_t>(Left_);
          const std::size_t got = take == 0 ? 0 : Archive_.Read(In_.data(), take);
          if (got == 0 && InputFailed()) Stop(ExitCannotRead, InputName() + ": " + InputError());
          inputOver = got == 0;
          Left_ -= Sized_ ? got : 0;
          Stream_.next_in = In_.data();
          Stream_.avail_in = static_cast<uInt>(got);
        }
        Stream_.next_out = target + done;
        Stream_.avail_out = static_cast<uInt>(count - done);
        const std::size_t before = done;
        const int result = inflate(&Stream_, Z_NO_FLUSH);
        done = count - Stream_.avail_out;
        if (result == Z_STREAM_END) {
          Ended_ = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
          FailArchive("the member " + Name_ + " is damaged: " + (Stream_.msg ? Stream_.msg : "inflate failed"));
        } else if (inputOver && done == before) {
          FailArchive("the compressed data of the member " + Name_ + " ends early");
        }
      }
    }
    Crc_ = crc32(Crc_, target, static_cast<uInt>(done));
    Size_ += done;
    return done;
  }

  /// Reads what is left of the member and gives back the input that the
  /// unpacking read past its end (a data descriptor, the next header).
  std::string Finish() {
    unsigned char scratch[1 << 14];
    while (Read(scratch, sizeof scratch) == sizeof scratch) {
    }
    if (Method_ == 8) {
      std::string past(reinterpret_cast<const char*>(Stream_.next_in), Stream_.avail_in);
      // Deflated data that ends before its stated size: the rest is not data.
      if (Sized_ && (Left_ != 0 || !past.empty()))
        FailArchive("the member " + Name_ + " has bytes after its compressed data");
      return past;
    }
    return {};
  }

  std::uint32_t Crc() const { return static_cast<std::uint32_t>(Crc_); }
  std::uint64_t Size() const { return Size_; }
  const std::string& Name() const { return Name_; }

 private:
  Archive& Archive_;
  std::string Name_;
  int Method_;
  bool Sized_;
  std::uint64_t Left_;
  z_stream Stream_{};
  bool Ended_ = false;
  std::vector<unsigned char> In_ = std::vector<unsigned char>(1 << 16);
  uLong Crc_ = crc32(0, nullptr, 0);
  std::uint64_t Size_ = 0;
};

std::string ArrayOf(const std::string& member) {
  return member.size() > 4 && member.compare(member.size() - 4, 4, ".npy") == 0 ? member.substr(0, member.size() - 4)
                                                                                  : member;
}

}  // namespace


bool LooksLikeNpz(std::string_view head) { return head.substr(0, 4) == "PK\x03\x04"; }

void ReadNpz() {
  // --columns=NAME, one name: the array to read.
  const std::string& Wanted = readers::current::ReadOptions().ArrayName;
  Archive archive;
  std::string chosen;               // the array read
  std::vector<std::string> arrays;  // every array, for the messages
  std::vector<std::string> usable;  // those of shape (N, 2) or (N, 3)
  for (;;) {
    unsigned char fixed[30];
    const std::size_t got = archive.Read(fixed, 4);
    if (got == 0 && arrays.empty()) FailArchive("empty");
    if (got < 4) FailArchive("the file ends where a member or the directory should begin");
    const std::uint32_t signature = static_cast<std::uint32_t>(Little(fixed, 4));
    if (signature == CentralHeader || signature == EndOfArchive) break;
    if (signature != LocalHeader) FailArchive("no zip member header where one should begin");
    archive.ReadExactly(fixed + 4, 26, "a member header");
    const unsigned flags = static_cast<unsigned>(Little(fixed + 6, 2));
    const int method = static_cast<int>(Little(fixed + 8, 2));
    const std::uint32_t crc = static_cast<std::uint32_t>(Little(fixed + 14, 4));
    std::uint64_t packed = Little(fixed + 18, 4);
    std::uint64_t unpacked = Little(fixed + 22, 4);
    const std::size_t nameBytes = static_cast<std::size_t>(Little(fixed + 26, 2));
    const std::size_t extraBytes = static_cast<std::size_t>(Little(fixed + 28, 2));
    std::string name(nameBytes, '\0');
    archive.ReadExactly(name.data(), nameBytes, "a member name");
    // Names from the archive are shown escaped, and matched as they are.
    const std::string shown = VisibleText(name);
    std::vector<unsigned char> extra(extraBytes);
    archive.ReadExactly(extra.data(), extraBytes, "a member header");
    for (std::size_t at = 0; at + 4 <= extraBytes;) {
      const unsigned id = static_cast<unsigned>(Little(&extra[at], 2));
      const std::size_t length = static_cast<std::size_t>(Little(&extra[at + 2], 2));
      if (length > extraBytes - at - 4)
        FailArchive("the member " + shown + " has an extra field longer than its header gives room for");
      if (id == 1) {
        // Zip64: the 8-byte sizes of the fields that are 0xffffffff, in order.
        std::size_t field = at + 4;
        if (unpacked == 0xffffffffu && field + 8 <= at + 4 + length) unpacked = Little(&extra[field], 8), field += 8;
        if (packed == 0xffffffffu && field + 8 <= at + 4 + length) packed = Little(&extra[field], 8), field += 8;
      }
      at += 4 + length;
    }
    if (flags & 1) FailArchive("the member " + shown + " is encrypted");
    if (method != 0 && method != 8)
      FailArchive("the member " + shown + " is compressed by method " + std::to_string(method) +
                  ", not stored or deflated");
    const bool described = (flags & 8) != 0;
    const std::string array = ArrayOf(name);
    arrays.push_back(VisibleText(array));

    // A stored member without its size (numpy.savez into a pipe) is read up
    // to the end of the .npy header, which gives the size of the rest.
    const bool storedUnsized = described && method == 0;
    Member member(archive, shown, method, !described,
                  storedUnsized ? std::numeric_limits<std::uint64_t>::max() : packed);
    const NpyByteReader read = [&member](void* out, std::size_t count) { return member.Read(out, count); };
    NpyHeader header;
    std::string problem;
    const bool ok = ReadNpyHeader(read, header, problem);
    if (storedUnsized) {
      if (!header.DataBytesKnown && !ok)
        FailArchive("the stored member " + shown + " has no size in its header, nor its array a shape to tell it");
      member.SetLeft(header.DataBytes);
    }
    if (ok) usable.push_back(VisibleText(array));
    const bool take = Wanted.empty() ? ok && chosen.empty() : array == Wanted;
    if (take && !ok) Stop(ExitMalformed, InputName() + ": the array " + VisibleText(array) + " is not usable: " + problem);
    if (take) {
      chosen = array;
      ReadNpyRows(read, header);
    }
    // What the unpacking read past the member comes before what is left.
    if (method == 8) archive.Pending = member.Finish() + archive.Pending;
    else member.Finish();
    if (described) {
      // [signature] crc, then the packed and unpacked sizes in 4 bytes each,
      // or 8 each in a zip64 archive: the unpacked size tells which.
      unsigned char field[16];
      archive.ReadExactly(field, 4, "a data descriptor");
      if (Little(field, 4) == DataDescriptor) archive.ReadExactly(field, 4, "a data descriptor");
      if (Little(field, 4) != member.Crc()) FailArchive("the member " + shown + " is damaged (its CRC does not match)");
      archive.ReadExactly(field, 8, "a data descriptor");
      if (Little(field + 4, 4) != (member.Size() & 0xffffffffu)) {
        archive.ReadExactly(field + 8, 8, "a data descriptor");
        if (Little(field + 8, 8) != member.Size())
          FailArchive("the member " + shown + " has another size than its descriptor says");
      }
    } else {
      if (member.Size() != unpacked) FailArchive("the member " + shown + " has another size than its header says");
      if (crc != member.Crc()) FailArchive("the member " + shown + " is damaged (its CRC does not match)");
    }
    Sink().TickProgress();
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? std::string("none") : text;
  };
  if (!Wanted.empty() && chosen.empty())
    Stop(ExitNoVelocity, InputName() + ": no array " + Wanted + " in the archive (it holds " + list(arrays) + ")");
  if (chosen.empty())
    Stop(ExitNoVelocity, InputName() + ": no array of shape (N, 2) or (N, 3) in the archive (it holds " + list(arrays) + ")");
  if (Wanted.empty() && usable.size() > 1)
    Stop(ExitNoVelocity, InputName() + ": arrays " + list(usable) +
                             " are all of shape (N, 2) or (N, 3); name one with --columns=NAME");
}
